// The main window's frame once the terms are accepted: the content area with one of six
// screens over the navigation bar, and everything that keeps the shared state fresh while
// the application runs.
import { Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import styled from 'styled-components';
import type { Console } from '../api/records';
import { isWayspanOn } from '../entry/UiThemeProvider';
import type { PageId } from '../events/windowEvents';
import { EmptyState } from '../kit';
import { useWsClient } from '../socket/useWsClient';
import { locStorage } from '../store/locStorage';
import { useStoreSnapshot, writeSnapshot } from '../store/snapshot';
import { useStore } from '../store/Store';
import type { State } from '../store/state';
import type { Interface, Network, WifiScanData } from '../wifi/records';
import { AppState } from './AppState';
import { useCleanExit, type ExitVpn } from './cleanExit';
import { Errors } from './Errors';
import { didWifiInterfaceChange, interfaceChanges } from './interfaceWatcher';
import { DEFAULT_PAGE, NavigationBar, navigationItem } from './navigation';
import { SCREENS } from './screens';
import {
  clearDaemonPasswordOnLaunch,
  deviceIconUrl,
  INTERFACES_REFRESH_INTERVAL,
  loadHostname,
  loadInterfaces,
  loadPublicIp,
  loadStoredSpeedResults,
  pageLayoutDeps,
  refreshConnectedWifi,
  runInitialNetworkScan,
  startDiscovery,
  type LayoutDeps,
  type StoreAccess,
} from './startup';
import { pageTrayFeedDeps, TRAY_SIGNAL_INTERVAL, updateSignalDataForTray, type TrayFeedDeps } from './trayFeed';
import { useInterval } from './useInterval';
import { useTray } from './useTray';

export const NAVIGATION_OFFSET = 76; // the bar's 60 px and the content's 16 px bottom padding

const Root = styled.div`
  position: relative;
  height: 100%;
  overflow: hidden;
`;

const Content = styled.main`
  height: calc(100vh - ${NAVIGATION_OFFSET}px);
  padding: 0 24px 16px;
  overflow: auto;
`;

const Loading = styled.div`
  width: 100%;
  height: 100%;
`;

function readPage(): string {
  try {
    const stored = locStorage<string>('page').get();
    return typeof stored === 'string' ? stored : DEFAULT_PAGE;
  } catch {
    return DEFAULT_PAGE;
  }
}

function readSelectedConsoleKey(): unknown {
  try {
    return locStorage('wayspanConsoleSelected').get();
  } catch {
    return undefined;
  }
}

// The console of the connection status, else the one chosen last on the Wayspan page.
export function selectConsole(state: Pick<State, 'wayspanConsoles' | 'wayspanConnectionStatus'>, storedKey: unknown): Console | undefined {
  if (!Array.isArray(state.wayspanConsoles)) return undefined;
  const key = state.wayspanConnectionStatus?.invitationSecret || storedKey;
  return state.wayspanConsoles.find((c) => c?.invitationSecret === key);
}

// A scan error text for the whole window: only the missing location permission is kept.
export function useHandleErrors() {
  const [, dispatch] = useStore();
  const handleScanErrors = useCallback(
    (error: string) => {
      if (error === 'locationPermissions') dispatch({ type: 'noLocationPermissions', payload: true });
    },
    [dispatch],
  );
  return { handleScanErrors };
}

export interface LayoutProps {
  openReportModal: () => void;
  deps?: LayoutDeps;
  trayFeed?: TrayFeedDeps;
}

export function Layout({ openReportModal, deps = pageLayoutDeps, trayFeed = pageTrayFeedDeps }: LayoutProps) {
  const [state, dispatch] = useStore();
  const [page, setPage] = useState(readPage);
  const [hasWlanInterface, setHasWlanInterface] = useState(true);
  const [initialScannedData, setInitialScannedData] = useState<WifiScanData>({ channelHealth: {}, wifis: [] });
  const [defaultAdvancedNetwork, setDefaultAdvancedNetwork] = useState<Network | undefined>();
  const { handleScanErrors } = useHandleErrors();

  const latest = useRef(state);
  latest.current = state;
  const firstState = useRef(state);
  const access = useMemo<StoreAccess>(() => ({ state: () => latest.current, dispatch, setDefaultAdvancedNetwork }), [dispatch]);

  useWsClient();
  useStoreSnapshot(state);

  // Start-up, once.
  useEffect(() => {
    const stop = new AbortController();
    void clearDaemonPasswordOnLaunch(deps);
    (async () => {
      try {
        loadStoredSpeedResults(access);
        dispatch({ type: 'deviceIconUrl', payload: deviceIconUrl() });
        const loaded = await loadInterfaces(deps, access, stop.signal);
        if (!loaded) return;
        setHasWlanInterface(loaded.hasWlanInterface);
        await Promise.all([
          runInitialNetworkScan(deps, access, loaded.interfaces, {
            firstState: firstState.current,
            writeStore: writeSnapshot,
            handleScanErrors,
            setScanned: (data) => data && setInitialScannedData(data),
          }),
          startDiscovery(deps, stop.signal),
        ]);
      } catch (e) {
        deps.log.error(e instanceof Error ? e.message : String(e));
      }
    })();
    return () => stop.abort();
  }, [access, deps, dispatch, handleScanErrors]);

  // Interface list, host name and public address every 10 s.
  const alive = useRef<AbortController | null>(null);
  useEffect(() => {
    alive.current = new AbortController();
    return () => alive.current?.abort();
  }, []);
  useInterval(async () => {
    await Promise.all([
      loadInterfaces(deps, access, alive.current?.signal).then((r) => r && setHasWlanInterface(r.hasWlanInterface)),
      loadHostname(deps, access),
      loadPublicIp(deps, access),
    ]);
  }, INTERFACES_REFRESH_INTERVAL);

  // Interface changes restart the discovery and clear the lists of the changed interfaces.
  const fingerprints = useRef<Record<string, string>>({});
  useEffect(() => {
    const interfaces = Array.isArray(state.interfaces) ? (state.interfaces as Interface[]) : null;
    if (!interfaces) return;
    const changes = interfaceChanges(interfaces, fingerprints.current);
    if (changes.marked.length === 0) return;
    for (const line of changes.lines) deps.log.info(line);
    void startDiscovery(deps, alive.current?.signal);
    const devices = { ...state.devices };
    for (const id of changes.marked) devices[id] = [];
    dispatch({ type: 'devices', payload: devices });
    fingerprints.current = changes.fingerprints;
    if (didWifiInterfaceChange(changes.marked, interfaces)) {
      deps.log.info('Wifi interface changed, refreshing connected wifi');
      void refreshConnectedWifi(deps, access);
    }
  }, [state.interfaces, state.devices, access, deps, dispatch]);

  // The pop-up's live signal, while another page than Signal is shown.
  const connectedSsid = (state.connectedWifi as Network | undefined)?.ssid;
  useInterval(() => updateSignalDataForTray(deps, trayFeed, access), TRAY_SIGNAL_INTERVAL, page !== 'signal' && !!connectedSsid);

  const selectPage = useCallback((id: PageId) => {
    setPage(id);
    locStorage('page').set(id);
  }, []);
  useTray(selectPage);

  const consoleSelected = useMemo(() => selectConsole(state, readSelectedConsoleKey()), [state.wayspanConsoles, state.wayspanConnectionStatus]); // eslint-disable-line react-hooks/exhaustive-deps

  // Until the VPN's own handlers are in, the exit turns the VPN off with one request.
  const vpn = useMemo<ExitVpn>(
    () => ({
      isRunning: () => {
        const s = latest.current.wayspanConnectionStatus?.state;
        return s === 'connection.state.established' || s === 'connection.state.connecting';
      },
      disconnect: () => deps.api('wayspan/off').post({ InvitationSecret: consoleSelected?.invitationSecret ?? '' }),
    }),
    [consoleSelected, deps],
  );
  useCleanExit(vpn, deps);

  const item = navigationItem(page);
  const Screen = item ? SCREENS[item.id] : null;
  const screenProps: Record<string, unknown> = {
    scan: { initialScannedData, handleWifiScan: setInitialScannedData, noLocationPermissions: state.noLocationPermissions, hasWlanInterface },
    signal: { defaultAdvancedNetwork, onDefaultAdvancedNetworkChange: setDefaultAdvancedNetwork, noLocationPermissions: state.noLocationPermissions, hasWlanInterface },
    wayspan: { consoleSelected, wayspanOn: isWayspanOn(state.wayspanConnectionStatus) },
    settings: { openReportModal },
  }[page] as Record<string, unknown> | undefined ?? {};

  return (
    <Root id="layout" data-ready="true" data-page={page}>
      <AppState deps={deps} />
      <Errors />
      <Content>
        {Screen ? (
          <Suspense fallback={<Loading />}>
            <Screen {...screenProps} />
          </Suspense>
        ) : (
          <EmptyState title="No Content" />
        )}
      </Content>
      <NavigationBar page={page} onSelect={selectPage} />
    </Root>
  );
}
