// The page side of the shell's WebSocket plugin: the shell holds the socket and sends the
// upgrade without an Origin header.
import { shellIpc, type Ipc } from './shell';

export type WsMessage =
  | { type: 'Text'; data: string }
  | { type: 'Binary' | 'Ping' | 'Pong'; data: number[] }
  | { type: 'Close'; data: { code: number; reason: string } | null };

// A message from the shell, or the plain text of a transport failure.
export type WsEvent = WsMessage | string;

export interface ShellWebSocket {
  readonly id: number;
  // Messages that arrived before the first listener are handed to it.
  addListener(listener: (event: WsEvent) => void): void;
  send(message: WsMessage): Promise<void>;
  disconnect(): Promise<void>;
}

export async function connectWebSocket(
  url: string,
  options: { headers?: Array<[string, string]> } = {},
  ipc: Ipc = shellIpc,
): Promise<ShellWebSocket> {
  const listeners: Array<(event: WsEvent) => void> = [];
  const early: WsEvent[] = [];
  const ch = ipc.channel((message) => {
    const event = message as WsEvent;
    // A Close or a failure is the socket's last message.
    if (typeof event === 'string' || event.type === 'Close') ch.close();
    if (listeners.length === 0) early.push(event);
    else for (const l of listeners) l(event);
  });
  let id: number;
  try {
    id = await ipc.invoke<number>('plugin:websocket|connect', { url, onMessage: ch.id, config: { headers: options.headers ?? [] } });
  } catch (e) {
    ch.close();
    throw e;
  }
  const send = (message: WsMessage) => ipc.invoke<void>('plugin:websocket|send', { id, message });
  return {
    id,
    addListener(listener) {
      listeners.push(listener);
      for (const e of early.splice(0)) listener(e);
    },
    send,
    disconnect() {
      ch.close();
      return send({ type: 'Close', data: { code: 1000, reason: 'Disconnected by client' } });
    },
  };
}
