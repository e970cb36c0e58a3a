// The Wi-Fi and interface records as the shell and the service write them.

export interface McsInfo {
  ss?: number;
  mcsIndex?: number;
  speedCapabilities?: number;
  [member: string]: unknown;
}

export interface VarnoData {
  icon_device_zemradb_id?: string;
  name?: string;
  model?: string;
  mac?: string;
  iconPath?: string;
}

// One analysed network of the service's scan answer, as the pages keep it.
export interface Network {
  ssid?: string;
  bssid?: string;
  rssi?: number;
  channel?: number;
  channelBand?: number;
  channelWidth?: number;
  security?: string;
  isConnected?: boolean;
  utilization?: number;
  clients?: number;
  wifiType?: number;
  mcsInfo?: McsInfo;
  varnoData?: VarnoData;
  vendor?: string;
  rxRateBps?: number;
  txRateBps?: number;
  defaultGwMaybe?: string;
  address?: string[] | null;
  address6?: string[] | null;
  [member: string]: unknown;
}

export interface WirelessInfo {
  ssid?: string;
  bssid?: string;
  signal?: number;
  frequency?: number;
  channel?: number;
  channelWidth?: number;
  version?: number;
  mcs?: number;
  nss?: number;
}

export interface Interface {
  id: string;
  name?: string;
  mac?: string;
  default?: boolean;
  address?: string[] | null;
  address6?: string[] | null;
  defaultGwMaybe?: string;
  rxRateBps?: number;
  txRateBps?: number;
  wireless?: WirelessInfo;
  [member: string]: unknown;
}

export interface WifiScanData {
  wifis: Network[];
  channelHealth: Record<string, unknown>;
}

// One scan: the service's answer and a Wi-Fi error class or the client's error text.
export interface ScanResult {
  data?: WifiScanData;
  error?: string;
}

export const LOCATION_PERMISSIONS_ERROR = 'locationPermissions';
export const WIFI_OFF_ERROR = 'wifiOff';
export const WIFI_IS_NOT_CONNECTED_ERROR = 'wifiIsntConnected';

export type WifiStatus = 'noPermissions' | 'wifiOff' | 'disconnected' | 'ok';

// The connected access point with the others of its SSID around it.
export interface AdvancedNetwork extends Network {
  topology?: Network[] | null;
  sku?: string;
}
