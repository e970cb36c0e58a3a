// Bundled by the lab test and evaluated in the real shell's main page: the pages' own API
// client, store and event socket, with their log lines, timings and the page's long tasks
// kept where the DevTools session can read them.
import { createApiClient, type Logger } from '../../ui/src/api/client';
import { invoke } from '../../ui/src/ipc';
import { emit, listen } from '../../ui/src/plugins/event';
import { shellFetch } from '../../ui/src/plugins/http';
import { connectWebSocket } from '../../ui/src/plugins/websocket';
import { reducer, type Action } from '../../ui/src/store/reducer';
import { initialState, type State } from '../../ui/src/store/state';
import { createFrameDispatcher } from '../../ui/src/socket/frames';
import { createWsClient } from '../../ui/src/socket/wsClient';

const lines: Array<{ t: number; level: string; text: string }> = [];
const record = (level: string) => (text: string) => lines.push({ t: performance.now(), level, text });

// The handshakes of this client alone (the page's own client hand-shakes too).
let handshakes = 0;
const client = createApiClient({
  fetch: (url, init) => shellFetch(url, init),
  invoke: <T>(command: string, args?: Record<string, unknown>) => {
    if (command === 'daemon_handshake') handshakes++;
    return invoke<T>(command, args);
  },
  console: { info: record('info'), error: record('error') },
});

const attempts: number[] = [];
const store = { state: initialState() as State, frames: 0 };
const dispatchFrame = createFrameDispatcher(
  () => ({ state: store.state, dispatch: (a: Action) => void (store.state = reducer(store.state, a)) }),
  undefined,
  client.log,
);
const ws = createWsClient({
  connect: (url, headers) => {
    attempts.push(performance.now());
    return connectWebSocket(url, { headers });
  },
  getDaemonToken: client.getDaemonToken,
  resetDaemonToken: client.resetDaemonToken,
  log: client.log as Logger,
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
});

const longTasks: number[] = [];
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) longTasks.push(e.duration);
}).observe({ type: 'longtask', buffered: true });

// The largest gap between ticks of a 10 ms timer: how long the page could not react.
let lastTick = performance.now();
let worstLag = 0;
setInterval(() => {
  const now = performance.now();
  worstLag = Math.max(worstLag, now - lastTick - 10);
  lastTick = now;
}, 10);

const unhandled: string[] = [];
window.addEventListener('unhandledrejection', (e) => unhandled.push(String(e.reason)));
window.addEventListener('error', (e) => unhandled.push(String(e.message)));

const events: unknown[] = [];

Object.assign(window, {
  __tvProbe: {
    client,
    invoke,
    handshakes: () => handshakes,
    lines,
    attempts,
    store,
    longTasks,
    unhandled,
    events,
    resetLag: () => {
      worstLag = 0;
      longTasks.length = 0;
    },
    lag: () => worstLag,
    startWs: () =>
      ws.startWsClient((frame) => {
        store.frames++;
        dispatchFrame(frame);
      }),
    stopWs: () => ws.stopWsClient(),
    listen: (name: string) => listen(name, (e) => events.push(e)),
    emit,
  },
});
