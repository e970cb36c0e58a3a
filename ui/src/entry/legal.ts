// The maker's legal pages, opened in the system's browser from the terms gate.
export const LEGAL_HOST = 'https://tivoran.example';
export const TERMS_OF_SERVICE_URL = `${LEGAL_HOST}/legal/termsofservice/`;
export const PRIVACY_POLICY_URL = `${LEGAL_HOST}/legal/privacypolicy/`;
export const EULA_URL = `${LEGAL_HOST}/eula/`;
