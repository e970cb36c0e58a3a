// The pages' Wi-Fi data: rows from the shell, the scan through the service, the three Wi-Fi
// flags from both sides' failures, the connected network joined to the interface list and
// with its topology, the live signal of the connected access point, and the console data of
// access points. Nothing here fails towards its caller: every path ends in a result.
import type { Dispatch } from 'react';
import { api as pageApi, failureText, log as pageLog, type ApiRequest, type Logger } from '../api/client';
import { invoke as shellInvoke } from '../ipc';
import { getIconPath } from '../zemradb';
import type { Action } from '../store/reducer';
import {
  LOCATION_PERMISSIONS_ERROR,
  WIFI_IS_NOT_CONNECTED_ERROR,
  WIFI_OFF_ERROR,
  type AdvancedNetwork,
  type Interface,
  type Network,
  type ScanResult,
  type VarnoData,
  type WifiScanData,
  type WifiStatus,
} from './records';

export interface WifiDeps {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  api(url: string): ApiRequest;
  log: Logger;
}

const pageDeps: WifiDeps = { invoke: shellInvoke, api: (url) => pageApi(url), log: pageLog };

const emptyHealth = () => ({ '20': [], '40': [] });

// The scan result with no networks; each call gives a fresh copy.
export function scanEmptyResponse(error?: string): ScanResult {
  const data: WifiScanData = {
    wifis: [],
    channelHealth: { all: emptyHealth(), '2400': emptyHealth(), '5000': emptyHealth(), '6000': emptyHealth() },
  };
  return error === undefined ? { data } : { data, error };
}

type RowsFailure = 'locationPermissions' | 'wifiOff' | 'noInterface';
type Rows = { rows: unknown[] } | { failure: RowsFailure } | { none: true };

// The rows of one SSID (surrounding blanks of the row's SSID ignored), or all rows for an
// empty SSID; a row without an SSID never matches.
export function winNetworksBySsid(rows: unknown, ssid: string): unknown[] {
  if (!Array.isArray(rows)) return [];
  if (ssid === '') return rows;
  return rows.filter((r) => {
    const name = (r as { ssid?: unknown } | null)?.ssid;
    return typeof name === 'string' && name.trim() === ssid;
  });
}

export async function getWindowsNetworks(ssid?: string, deps: WifiDeps = pageDeps): Promise<Rows> {
  try {
    const text = await deps.invoke<string>('get_windows_networks');
    const rows: unknown = JSON.parse(text);
    return { rows: winNetworksBySsid(rows, ssid ?? '') };
  } catch (e) {
    const text = failureText(e);
    if (text.includes('ERROR_LOCATION_PERMISSIONS')) {
      deps.log.error('Windows location permissions required for WiFi scanning');
      return { failure: 'locationPermissions' };
    }
    if (text.includes('ERROR_WIFI_OFF')) {
      deps.log.error('Windows WiFi is turned off');
      return { failure: 'wifiOff' };
    }
    if (text.includes('NO_WIFI_INTERFACES')) {
      deps.log.error('No WiFi interfaces found on Windows');
      return { failure: 'noInterface' };
    }
    deps.log.error(`Error while getting windows networks from win32 API: ${text}`);
    return { none: true };
  }
}

export interface ExtraNetworkInfo {
  windows?: unknown[];
  darwin: unknown[];
}

export async function getSystemExtraWifiInfo(deps: WifiDeps = pageDeps): Promise<{ body: ExtraNetworkInfo; error?: string }> {
  const body: ExtraNetworkInfo = { windows: [], darwin: [] };
  const rows = await getWindowsNetworks(undefined, deps);
  if ('rows' in rows) body.windows = rows.rows;
  if ('failure' in rows) return { body, error: rows.failure === 'locationPermissions' ? LOCATION_PERMISSIONS_ERROR : WIFI_OFF_ERROR };
  return { body };
}

// An error as text: a text as it stands, an error record by its member "error".
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error !== null && typeof error === 'object' && 'error' in error) return String((error as { error: unknown }).error);
  return error === undefined || error === null ? '' : String(error);
}

export const MALFORMED_SCAN = 'malformed scan answer';

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

function isScanData(data: unknown): data is WifiScanData {
  return isRecord(data) && Array.isArray(data.wifis) && data.wifis.every(isRecord) && isRecord(data.channelHealth);
}

export async function runNetworkScan(deps: WifiDeps = pageDeps): Promise<ScanResult> {
  try {
    const extra = await getSystemExtraWifiInfo(deps);
    if (extra.error) return scanEmptyResponse(extra.error);
    const answer = await deps.api('wifi/scan').post<WifiScanData>(extra.body);
    if (errorText(answer.error).includes(WIFI_OFF_ERROR)) return scanEmptyResponse(WIFI_OFF_ERROR);
    if (answer.error !== undefined) return { error: answer.error };
    // A malformed answer is a failed scan, not an empty one: it carries no data, so the
    // callers keep the networks they show, and its text clears the Wi-Fi flags like any
    // other service failure.
    const data = answer.data;
    if (!isScanData(data)) {
      deps.log.error(`Error while scanning networks: ${MALFORMED_SCAN}`);
      return { error: MALFORMED_SCAN };
    }
    if (data.wifis.length > 0 && !data.wifis.some((w) => w?.isConnected === true)) {
      return { data, error: WIFI_IS_NOT_CONNECTED_ERROR };
    }
    return { data };
  } catch (e) {
    deps.log.error(`Error while scanning networks: ${failureText(e)}`);
    return scanEmptyResponse();
  }
}

export function normalizeWifiScanError(error: unknown): string | undefined {
  return errorText(error).includes(WIFI_OFF_ERROR) ? WIFI_OFF_ERROR : undefined;
}

export function classifyWifiError(error: unknown): WifiStatus {
  switch (errorText(error)) {
    case LOCATION_PERMISSIONS_ERROR:
      return 'noPermissions';
    case WIFI_OFF_ERROR:
      return 'wifiOff';
    case WIFI_IS_NOT_CONNECTED_ERROR:
      return 'disconnected';
    default:
      return 'ok';
  }
}

export function applyWifiStatus(dispatch: Dispatch<Action>, status: WifiStatus) {
  dispatch({ type: 'noLocationPermissions', payload: status === 'noPermissions' });
  dispatch({ type: 'isWifiOff', payload: status === 'wifiOff' });
  dispatch({ type: 'isWifiDisconnected', payload: status === 'disconnected' });
}

const upper = (s: string | undefined) => (s ?? '').toUpperCase();

export function doesConnectedWifiMatchInterface(ifc: Interface, network: Network | undefined | null): boolean {
  const w = ifc.wireless;
  if (!w || !network) return false;
  if (w.bssid && network.bssid) return upper(w.bssid) === upper(network.bssid);
  if (w.ssid && network.ssid) return w.ssid === network.ssid && (!w.channel || w.channel === network.channel);
  return false;
}

// Empty or zero members of the interface are filled from the network it is connected to.
export function enrichInterfaceWithConnectedWifi(ifc: Interface, network: Network | undefined | null): Interface {
  if (!network || !doesConnectedWifiMatchInterface(ifc, network)) return ifc;
  const w = ifc.wireless ?? {};
  return {
    ...ifc,
    name: ifc.name || network.ssid,
    wireless: {
      ...w,
      ssid: w.ssid || network.ssid,
      bssid: w.bssid || network.bssid,
      signal: w.signal || network.rssi,
      frequency: w.frequency || network.channelBand,
      mcs: w.mcs || network.mcsInfo?.mcsIndex,
      channel: w.channel || network.channel,
      channelWidth: w.channelWidth || network.channelWidth,
      version: w.version || network.wifiType,
      nss: w.nss || network.mcsInfo?.ss,
    },
  };
}

export function enrichInterfacesWithConnectedWifi(ifcs: Interface[], network: Network | undefined | null): Interface[] {
  if (ifcs.length === 0 || !network) return ifcs;
  return ifcs.map((i) => enrichInterfaceWithConnectedWifi(i, network));
}

// The connected network completed with the data of the WLAN interface that carries it.
export function addInterfaceDataToNetwork(network: Network, interfaces: Interface[] | null | undefined): Network {
  const list = Array.isArray(interfaces) ? interfaces : [];
  const ifc = list.find((i) => i?.default && i.wireless?.channel) ?? list.find((i) => i?.wireless?.channel);
  if (!ifc) return network;
  const w = ifc.wireless!;
  return {
    ...network,
    rssi: w.signal || network.rssi,
    bssid: w.bssid ? w.bssid.toUpperCase() : network.bssid,
    channel: w.channel || network.channel,
    channelWidth: w.channelWidth || network.channelWidth,
    channelBand: w.frequency || network.channelBand,
    wifiType: w.version || network.wifiType,
    rxRateBps: ifc.rxRateBps,
    txRateBps: ifc.txRateBps,
    defaultGwMaybe: ifc.defaultGwMaybe,
    address: ifc.address,
    address6: ifc.address6,
    mcsInfo: { ...network.mcsInfo, ss: w.nss, mcsIndex: w.mcs },
  };
}

export interface NetworkSignal {
  ssid?: string;
  bssid?: string;
  rssi?: number;
}

export async function getWindowsSignalData(deps: WifiDeps = pageDeps): Promise<NetworkSignal[]> {
  try {
    const rows: unknown = JSON.parse(await deps.invoke<string>('get_windows_networks_signal'));
    return Array.isArray(rows) ? (rows as NetworkSignal[]) : [];
  } catch (e) {
    deps.log.error(`Error getting windows signal data: ${failureText(e)}`);
    return [];
  }
}

export type ConnectedSignal = { rssi?: number; roamedBssid?: string } | { error: string };

// The live signal of the access point the caller believes connected, or its roam.
export async function getConnectedNetworkSignal(bssid: string, deps: WifiDeps = pageDeps): Promise<ConnectedSignal> {
  try {
    let connected: NetworkSignal | null = null;
    try {
      const parsed: unknown = JSON.parse(await deps.invoke<string>('get_windows_connected_signal'));
      if (parsed !== null && typeof parsed === 'object') connected = parsed as NetworkSignal;
    } catch (e) {
      deps.log.error(`Error getting Windows connected signal: ${failureText(e)}`);
    }
    if (connected && typeof connected.bssid === 'string' && connected.bssid !== '') {
      if (upper(connected.bssid) === upper(bssid)) return { rssi: connected.rssi };
      return { rssi: connected.rssi, roamedBssid: upper(connected.bssid) };
    }
    const row = (await getWindowsSignalData(deps)).find((r) => upper(r?.bssid) === upper(bssid));
    return { rssi: row?.rssi };
  } catch (e) {
    deps.log.error(`Error getting connected network signal: ${failureText(e)}`);
    return { error: failureText(e) };
  }
}

export const ADVANCED_NETWORK_ERROR = 'Error getting advanced network';

export type AdvancedNetworkResult = { network: AdvancedNetwork; error?: undefined } | { error: string; network?: undefined };

// The connected network with the other access points around it, completed from the
// interface that carries it.
export async function getAdvancedNetwork(
  extraNetworkInfo: Partial<ExtraNetworkInfo>,
  ifc: Interface | null | undefined,
  deps: WifiDeps = pageDeps,
): Promise<AdvancedNetworkResult> {
  if (!ifc) return { error: ADVANCED_NETWORK_ERROR };
  const answer = await deps.api('networking/connectedInterface/topology').post<AdvancedNetwork>(extraNetworkInfo);
  if (typeof answer.error === 'string') {
    // "Cant get connected interface topology: " and the cause.
    const parts = answer.error.split(':');
    if (parts.length > 1 && parts[1].trim() === WIFI_IS_NOT_CONNECTED_ERROR) return { error: WIFI_IS_NOT_CONNECTED_ERROR };
  }
  const network = answer.data;
  if (!isRecord(network) || !network.channel) return { error: ADVANCED_NETWORK_ERROR };
  const w = ifc.wireless;
  return {
    network: {
      ...network,
      defaultGwMaybe: ifc.defaultGwMaybe,
      address: ifc.address,
      address6: ifc.address6,
      rssi: w?.signal || network.rssi,
      rxRateBps: ifc.rxRateBps || network.rxRateBps,
      txRateBps: ifc.txRateBps || network.txRateBps,
    },
  };
}

const hasConsoleData = (v: VarnoData | null | undefined) => Boolean(v?.model || v?.icon_device_zemradb_id);

// Console data of access points, kept by BSSID for the life of the window: a BSSID once known
// keeps its record, so a later answer never changes the picture or the name shown for it.
// The networks and the map are changed in place; `onSave` gets the map once at the end.
export async function saveVarnoData(
  networks: Network[],
  onSave: (map: Record<string, VarnoData>) => void,
  stored: Record<string, VarnoData>,
  iconPath: (zemradbId: string) => Promise<string> = getIconPath,
): Promise<void> {
  for (const network of networks) {
    const bssid = network?.bssid;
    if (!bssid) continue;
    const known = stored[bssid];
    if (hasConsoleData(known)) {
      network.varnoData = known;
      continue;
    }
    const fresh = network.varnoData;
    if (!fresh || !hasConsoleData(fresh)) continue;
    let path = '';
    try {
      path = await iconPath(String(fresh.icon_device_zemradb_id ?? ''));
    } catch {
      path = '';
    }
    const record = { ...fresh, iconPath: path };
    network.varnoData = record;
    stored[bssid] = record;
  }
  onSave(stored);
}
