// Records of the service that the store holds, as the service sends them.

export interface ConnectionStatistics {
  invitationSecret: string;
  rx: number;
  tx: number;
}

export type ConnectionState = 'connection.state.void' | 'connection.state.connecting' | 'connection.state.established';

// The service's ConnectionStatus; the VPN's page code adds fields of its own.
export interface ConnectionStatus {
  invitationSecret?: string;
  state?: ConnectionState | string;
  statistics?: Partial<ConnectionStatistics>;
  stateChangedAt?: number;
  [pageField: string]: unknown;
}

export interface Console {
  invitationSecret: string;
  name: string;
  model: string;
  ip: string;
  createdAt: number;
  state: string;
  wayspan: string;
  location: { lat: number; long: number; text?: string; radius?: number };
  source: string;
  owner: boolean;
  [pageField: string]: unknown;
}

export interface GeneralProfileResponse {
  uuid: string;
  username: string;
  email: string;
  picture?: string;
  is_verified: boolean;
  first_name?: string;
  last_name?: string;
  [member: string]: unknown;
}
