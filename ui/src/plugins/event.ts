// The page side of the shell's event plugin: events reach every window that listens.
import { shellIpc, type Ipc } from './shell';

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

// Resolves with the function that stops listening.
export async function listen<T>(event: string, handler: (e: ShellEvent<T>) => void, ipc: Ipc = shellIpc): Promise<() => void> {
  const ch = ipc.channel((m) => handler(m as ShellEvent<T>));
  let eventId: number;
  try {
    eventId = await ipc.invoke<number>('plugin:event|listen', { event, handler: ch.id });
  } catch (e) {
    ch.close();
    throw e;
  }
  return () => {
    ch.close();
    ipc.invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}

export function emit(event: string, payload?: unknown, ipc: Ipc = shellIpc): Promise<void> {
  return ipc.invoke<void>('plugin:event|emit', { event, payload });
}

export function emitTo(window: string, event: string, payload?: unknown, ipc: Ipc = shellIpc): Promise<void> {
  return ipc.invoke<void>('plugin:event|emit_to', { target: { kind: 'WebviewWindow', label: window }, event, payload });
}
