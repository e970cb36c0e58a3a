// What the main layout asks of the service and the shell to keep the shared state fresh: the
// start-up calls, the interface list with its retry, the ten-second job, the first Wi-Fi scan
// and the discovery start with its retry.
import type { Dispatch } from 'react';
import { api as pageApi, failureText, log as pageLog, type ApiRequest, type Logger } from '../api/client';
import { fingerprintHost, tivoranServer } from '../entry/hosts';
import { invoke as shellInvoke } from '../ipc';
import { locStorage } from '../store/locStorage';
import type { Action } from '../store/reducer';
import type { State } from '../store/state';
import type { Interface, Network, ScanResult } from '../wifi/records';
import {
  addInterfaceDataToNetwork,
  applyWifiStatus,
  classifyWifiError,
  enrichInterfacesWithConnectedWifi,
  runNetworkScan,
  type WifiDeps,
} from '../wifi/wifiData';

export const INTERFACES_REFRESH_INTERVAL = 10_000;
export const INTERFACES_RETRY_MS = 500;
export const DISCOVER_RESTART_INTERVAL_AFTER_FAIL_MS = 2_000;
export const DEVICE_ICON_PATH = '/fingerprint/0/2663_257x257.png';

export interface LayoutDeps extends WifiDeps {
  api(url: string, isCustomUrl?: boolean, isBinaryData?: boolean, timeoutMs?: number): ApiRequest;
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  log: Logger;
  // Resolves after `ms`, or at once when the layout has gone (its waits end with it).
  sleep(ms: number, signal?: AbortSignal): Promise<void>;
}

export function abortableSleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve();
    const timer = setTimeout(done, ms);
    function done() {
      clearTimeout(timer);
      signal?.removeEventListener('abort', done);
      resolve();
    }
    signal?.addEventListener('abort', done);
  });
}

export const pageLayoutDeps: LayoutDeps = {
  api: (url, isCustomUrl, isBinaryData, timeoutMs) => pageApi(url, isCustomUrl, isBinaryData, timeoutMs),
  invoke: shellInvoke,
  log: pageLog,
  sleep: abortableSleep,
};

// What the layout's jobs read and write of the store: the latest state and the dispatch.
export interface StoreAccess {
  state(): State;
  dispatch: Dispatch<Action>;
  // The layout's own value for the Signal screen.
  setDefaultAdvancedNetwork(network: Network | undefined): void;
}

let clearingPassword: Promise<void> | null = null;

// Once per page load: the service forgets a password entered in an earlier run; later calls
// share the first call's outcome.
export function clearDaemonPasswordOnLaunch(deps: LayoutDeps = pageLayoutDeps): Promise<void> {
  clearingPassword ??= deps
    .api('secrets/update')
    .post({ clearUserPassword: true })
    .then((r) => {
      if (r.error !== undefined) deps.log.error(`Failed to clear daemon password on launch: ${r.error}`);
    });
  return clearingPassword;
}

export function resetClearDaemonPasswordForTests() {
  clearingPassword = null;
}

// The stored speed results with their times as dates again.
export function loadStoredSpeedResults(access: StoreAccess) {
  const stored = locStorage<Array<Record<string, unknown>>>('speedTestResults').get();
  if (!Array.isArray(stored)) return;
  const results = stored.map((r) => (r && typeof r === 'object' ? { ...r, time: new Date(String(r.time)) } : r));
  access.dispatch({ type: 'speedTestResults', payload: results });
}

// The interface list, asked again every 500 ms until the service gives one; null when the
// layout went first. A body that is not a list counts as no answer.
export async function loadIfcs(deps: LayoutDeps, signal?: AbortSignal): Promise<Interface[] | null> {
  while (!signal?.aborted) {
    const r = await deps.api('networking/interfaces').get<unknown>();
    if (r.error === undefined && Array.isArray(r.data)) return r.data.filter((i) => i !== null && typeof i === 'object') as Interface[];
    await deps.sleep(INTERFACES_RETRY_MS, signal);
  }
  return null;
}

// The list, whether a WLAN interface exists, and the list completed with the connected network
// stored as `interfaces`. Answers the WLAN flag (null when the layout went).
export async function loadInterfaces(deps: LayoutDeps, access: StoreAccess, signal?: AbortSignal): Promise<{ interfaces: Interface[]; hasWlanInterface: boolean } | null> {
  const list = await loadIfcs(deps, signal);
  if (list === null) return null;
  let hasWlanInterface: boolean;
  try {
    hasWlanInterface = (await deps.invoke<boolean>('has_wlan_interface')) === true;
  } catch (e) {
    deps.log.error(`Failed to check WLAN interface: ${failureText(e)}`);
    hasWlanInterface = false;
  }
  if (signal?.aborted) return null;
  const interfaces = enrichInterfacesWithConnectedWifi(list, access.state().connectedWifi as Network | undefined);
  access.dispatch({ type: 'interfaces', payload: interfaces });
  return { interfaces, hasWlanInterface };
}

export interface PublicIpStats {
  ip?: string;
  isp?: string;
  ispImg?: string;
  [member: string]: unknown;
}

export async function loadHostname(deps: LayoutDeps, access: StoreAccess) {
  const r = await deps.api('networking/hostname').get<{ hostname?: unknown }>();
  if (r.data && typeof r.data === 'object' && typeof r.data.hostname === 'string') {
    access.dispatch({ type: 'hostname', payload: r.data.hostname });
  }
}

export async function loadPublicIp(deps: LayoutDeps, access: StoreAccess) {
  const r = await deps.api(`${tivoranServer()}/api/v1/ip`, true).get<PublicIpStats>();
  if (r.data && typeof r.data === 'object') {
    access.dispatch({ type: 'isp', payload: { address: r.data.ip, icon_isp: r.data.ispImg, name: r.data.isp } });
  }
}

// Asks the service to start (or restart) the LAN discovery, again every 2 s until it agrees.
export async function startDiscovery(deps: LayoutDeps = pageLayoutDeps, signal?: AbortSignal): Promise<void> {
  while (!signal?.aborted) {
    const r = await deps.api('discovery/start').post({});
    if (r.error === undefined) return;
    await deps.sleep(DISCOVER_RESTART_INTERVAL_AFTER_FAIL_MS, signal);
  }
}

export function deviceIconUrl(): string {
  return fingerprintHost() + DEVICE_ICON_PATH;
}

// The connected network of a scan answer, and what follows from it for the store.
function applyConnectedNetwork(scan: ScanResult, interfaces: Interface[] | null, access: StoreAccess): Network | undefined {
  const connected = scan.data!.wifis.find((w) => w?.isConnected === true);
  access.dispatch({ type: 'connectedWifi', payload: connected });
  let completed = interfaces;
  if (connected && Array.isArray(interfaces)) {
    completed = enrichInterfacesWithConnectedWifi(interfaces, connected);
    access.dispatch({ type: 'interfaces', payload: completed });
  }
  const advanced = connected && Array.isArray(completed) ? addInterfaceDataToNetwork(connected, completed) : connected;
  access.setDefaultAdvancedNetwork(advanced);
  return connected;
}

export interface InitialScanHooks {
  // The whole state record as the layout was first shown.
  firstState: State;
  writeStore(text: string): Promise<unknown>;
  handleScanErrors(error: string): void;
  setScanned(data: ScanResult['data']): void;
}

export async function runInitialNetworkScan(deps: LayoutDeps, access: StoreAccess, interfaces: Interface[] | null, hooks: InitialScanHooks) {
  deps.log.info('Running initial network scan');
  const scan = await runNetworkScan(deps);
  applyWifiStatus(access.dispatch, classifyWifiError(scan.error));
  if (scan.data) {
    const connected = applyConnectedNetwork(scan, interfaces, access);
    // The pop-up has something to show at once, before the debounced writer's first write.
    try {
      const text = JSON.stringify({ ...hooks.firstState, connectedWifi: connected });
      hooks.writeStore(text).catch((e: unknown) => deps.log.error(`Failed to update store: ${failureText(e)}`));
    } catch (e) {
      deps.log.error(`Failed to update store: ${failureText(e)}`);
    }
    hooks.setScanned(scan.data);
    access.dispatch({ type: 'channelHealth', payload: scan.data.channelHealth });
  }
  deps.log.info(`Initial network scan error: ${scan.error}`);
  if (typeof scan.error === 'string') {
    hooks.handleScanErrors(scan.error);
  } else {
    deps.log.info('Resetting scan error');
  }
}

export async function refreshConnectedWifi(deps: LayoutDeps, access: StoreAccess) {
  const scan = await runNetworkScan(deps);
  if (!scan.data) return;
  applyConnectedNetwork(scan, access.state().interfaces as Interface[] | null, access);
}
