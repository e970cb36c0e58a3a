// The state record of one window's pages. Fields whose shape belongs to a screen's module
// are typed loosely here; the modules that write them give them their shape.
import type { ConnectionStatus, Console, GeneralProfileResponse } from '../api/records';
import type { Zemradb, ZemradbNames } from '../zemradb/zemradb';

export interface AppState {
  isOnline: boolean;
  isServiceOnline: boolean;
}

export interface ErrorGlobal {
  type: 'offline' | 'unavailable';
  createdAt: number;
}

export interface DiscoveryTableSettings {
  columns: string[];
  filters: string[];
  sorting: { id: string; asc: boolean };
}

export type Motif = 'light' | 'dark';

export interface State {
  acceptTermsAndConditions: boolean | null;
  appState: AppState;
  connectedWifi?: unknown;
  devices: Record<string, unknown[]>;
  discoveryTable: DiscoveryTableSettings;
  errorGlobal: ErrorGlobal | null;
  interfaces: unknown[] | null;
  isMissingPassword: boolean;
  noLocationPermissions: boolean;
  isWifiDisconnected: boolean;
  isWifiOff: boolean;
  ping: Record<string, number>;
  profile: GeneralProfileResponse | null;
  roamingList: unknown[];
  showLargeNetworkWarning: boolean;
  speedTestResults: unknown[];
  wayspanConnectionStatus: ConnectionStatus | null;
  wayspanConsoles: Console[] | null;
  theme: Motif | null;
  zemradb?: Zemradb;
  varnoDataByBssid: Record<string, unknown>;
  // Absent until their first action.
  zemradbNames?: ZemradbNames;
  channelHealth?: unknown;
  deviceIconUrl?: string;
  hostname?: string;
  isp?: { address: string; icon_isp: string; name: string };
  speedTestProgress?: unknown;
  // A field action may name any field; one that no screen reads is kept and has no effect.
  [field: string]: unknown;
}

// A new record with the values every page starts from.
export function initialState(): State {
  return {
    acceptTermsAndConditions: null,
    appState: { isOnline: true, isServiceOnline: true },
    connectedWifi: undefined,
    devices: {},
    discoveryTable: {
      columns: ['model', 'name', 'ipv4', 'mac'],
      filters: ['all', 'other', 'corvane'],
      sorting: { id: 'ipv4', asc: false },
    },
    errorGlobal: null,
    interfaces: null,
    isMissingPassword: false,
    noLocationPermissions: false,
    isWifiDisconnected: false,
    isWifiOff: false,
    ping: {},
    profile: null,
    roamingList: [],
    showLargeNetworkWarning: false,
    speedTestResults: [],
    wayspanConnectionStatus: null,
    wayspanConsoles: null,
    theme: null,
    zemradb: undefined,
    varnoDataByBssid: {},
  };
}
