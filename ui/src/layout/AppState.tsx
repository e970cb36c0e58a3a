// The service and internet probe every 5 s, and the web engine's online and offline
// notifications: both feed `appState` and the global error.
import { useEffect, useRef } from 'react';
import { failureText } from '../api/client';
import { useStore } from '../store/Store';
import type { LayoutDeps, StoreAccess } from './startup';
import { pageLayoutDeps } from './startup';
import { useInterval } from './useInterval';

export const SERVICE_PROBE_INTERVAL = 5_000;
export const OFFLINE_FAILURE_THRESHOLD = 3;
const TARGET = 'tcp8.8.8.8:53';

export interface ProbeMemory {
  strikes: number;
}

// One run of the probe. A service that does not answer within the probe's period counts as
// unavailable, so a hung service raises the banner like a stopped one.
export async function probeOnce(deps: LayoutDeps, access: Pick<StoreAccess, 'dispatch'>, memory: ProbeMemory) {
  const status = await deps.api('wayspan/connection/status', false, false, SERVICE_PROBE_INTERVAL).get();
  const isServiceOnline = status.error === undefined;

  let connected = true;
  try {
    connected = (await deps.invoke<boolean>('check_connectivity')) === true;
  } catch (e) {
    // The check itself failing says nothing of the internet.
    deps.log.info(`AppState connectivity probe error: ${failureText(e)}`);
  }
  const wasOnline = memory.strikes < OFFLINE_FAILURE_THRESHOLD;
  if (connected) {
    memory.strikes = 0;
    if (!wasOnline) deps.log.info(`AppState back ONLINE (${TARGET}=${connected})`);
  } else {
    memory.strikes = Math.min(memory.strikes + 1, OFFLINE_FAILURE_THRESHOLD);
    deps.log.info(`AppState connectivity probe failed (strike ${memory.strikes}/${OFFLINE_FAILURE_THRESHOLD}): ${TARGET}=${connected}`);
  }
  const isOnline = memory.strikes < OFFLINE_FAILURE_THRESHOLD;
  access.dispatch({ type: 'appState', payload: { isServiceOnline, isOnline } });
  if (wasOnline && !isOnline) {
    deps.log.info(`AppState going OFFLINE after ${memory.strikes} consecutive failed probes`);
    // The main window says so too, not only the pop-up.
    access.dispatch({ type: 'errorGlobal', payload: { type: 'offline', createdAt: Date.now() } });
  }
  if (!isServiceOnline) access.dispatch({ type: 'errorGlobal', payload: { type: 'unavailable', createdAt: Date.now() } });
}

export function AppState({ deps = pageLayoutDeps }: { deps?: LayoutDeps }) {
  const [state, dispatch] = useStore();
  const memory = useRef<ProbeMemory>({ strikes: 0 });
  const serviceOnline = useRef(state.appState.isServiceOnline);
  serviceOnline.current = state.appState.isServiceOnline;

  useInterval(() => probeOnce(deps, { dispatch }, memory.current), SERVICE_PROBE_INTERVAL);

  useEffect(() => {
    const online = () => {
      deps.log.info('You are online.');
      dispatch({ type: 'appState', payload: { isServiceOnline: serviceOnline.current, isOnline: true } });
    };
    const offline = () => {
      deps.log.info('You are offline.');
      dispatch({ type: 'errorGlobal', payload: { type: 'offline', createdAt: Date.now() } });
      dispatch({ type: 'appState', payload: { isServiceOnline: serviceOnline.current, isOnline: false } });
    };
    window.addEventListener('online', online);
    window.addEventListener('offline', offline);
    return () => {
      window.removeEventListener('online', online);
      window.removeEventListener('offline', offline);
    };
  }, [deps, dispatch]);
  return null;
}
