// The hosts of the outside documents the pages fetch. The shell hands the pages the hosts of
// its HTTP scope (settings of its own, which the lab points at lab hosts); a page outside the
// shell gets the built-in ones.
declare global {
  interface Window {
    __TIVORAN_HOSTS__?: Readonly<Record<string, string>>;
  }
}

export type HostSetting = 'TIVORAN_STATIC_HOST' | 'TIVORAN_SPEED_DIRECTORY_HOST_PRODUCTION';

const BUILT_IN: Record<HostSetting, string> = {
  TIVORAN_STATIC_HOST: 'static.tivoran.example',
  TIVORAN_SPEED_DIRECTORY_HOST_PRODUCTION: 'directory.tivoran.example',
};

export function hostOf(setting: HostSetting): string {
  const given = window.__TIVORAN_HOSTS__?.[setting];
  return typeof given === 'string' && given !== '' ? given : BUILT_IN[setting];
}

// The speed-test directory service (public address lookup).
export const tivoranServer = () => `https://${hostOf('TIVORAN_SPEED_DIRECTORY_HOST_PRODUCTION')}`;
// The public device-fingerprint host (device pictures).
export const fingerprintHost = () => `https://${hostOf('TIVORAN_STATIC_HOST')}`;
