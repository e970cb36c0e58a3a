// The one WebSocket of the main window to the service: connected while a consumer is set,
// reconnected with a doubling delay whenever it fails or closes, each text frame parsed and
// handed to the consumer.
import { API_PORT, getDaemonToken, log, resetDaemonToken, type Logger } from '../api/client';
import { connectWebSocket, type ShellWebSocket, type WsEvent } from '../plugins/websocket';

export const WS_URL = `ws://127.0.0.1:${API_PORT}/ws`;
export const RECONNECT_DELAY_MIN_MS = 500;
export const RECONNECT_DELAY_MAX_MS = 30_000;

export type Consumer = (frame: unknown) => void;

export interface WsDeps {
  connect(url: string, headers: Array<[string, string]>): Promise<ShellWebSocket>;
  getDaemonToken(): Promise<string>;
  resetDaemonToken(): void;
  log: Logger;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(timer: unknown): void;
}

export interface WsClient {
  startWsClient(consumer: Consumer): void;
  stopWsClient(): void;
}

function failureText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function createWsClient(deps: WsDeps): WsClient {
  let sink: Consumer | null = null;
  let socket: ShellWebSocket | null = null;
  let connecting = false;
  let reconnectTimer: unknown = null;
  let reconnectDelay = RECONNECT_DELAY_MIN_MS;

  function scheduleReconnect() {
    if (!sink || reconnectTimer !== null) return;
    const delay = reconnectDelay;
    reconnectDelay = Math.min(delay * 2, RECONNECT_DELAY_MAX_MS);
    deps.log.info(`WS: reconnecting in ${delay}ms`);
    reconnectTimer = deps.setTimeout(() => {
      reconnectTimer = null;
      void connect();
    }, delay);
  }

  function dropSocket() {
    const s = socket;
    socket = null;
    s?.disconnect().catch(() => {});
  }

  function onSocketEvent(from: ShellWebSocket, event: WsEvent) {
    // Messages of a socket already let go of (a late Close after a reconnection) change nothing.
    if (from !== socket) return;
    if (typeof event === 'string' || event.type === 'Close') {
      deps.log.info(`WS: connection lost (${typeof event === 'string' ? event : 'closed by daemon'})`);
      dropSocket();
      scheduleReconnect();
      return;
    }
    if (event.type !== 'Text' || typeof event.data !== 'string') return;
    try {
      const frame: unknown = JSON.parse(event.data);
      sink?.(frame);
    } catch (e) {
      deps.log.error(`WS: error handling message: ${failureText(e)}`);
    }
  }

  async function connect() {
    if (!sink || connecting || socket) return;
    connecting = true;
    try {
      const token = await deps.getDaemonToken();
      const ws = await deps.connect(WS_URL, token ? [['Authorization', `Bearer ${token}`]] : []);
      if (!sink) {
        ws.disconnect().catch(() => {});
        return;
      }
      socket = ws;
      ws.addListener((event) => onSocketEvent(ws, event));
      reconnectDelay = RECONNECT_DELAY_MIN_MS;
      deps.log.info('WS: connected');
    } catch (e) {
      deps.log.error(`WS: connection failed: ${failureText(e)}`);
      deps.resetDaemonToken();
      scheduleReconnect();
    } finally {
      connecting = false;
    }
  }

  return {
    startWsClient(consumer) {
      sink = consumer;
      void connect();
    },
    stopWsClient() {
      sink = null;
      if (reconnectTimer !== null) deps.clearTimeout(reconnectTimer);
      reconnectTimer = null;
      reconnectDelay = RECONNECT_DELAY_MIN_MS;
      dropSocket();
    },
  };
}

// The client of this page.
export const { startWsClient, stopWsClient } = createWsClient({
  connect: (url, headers) => connectWebSocket(url, { headers }),
  getDaemonToken,
  resetDaemonToken,
  log,
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
});
