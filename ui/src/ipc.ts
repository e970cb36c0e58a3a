// Named commands of the shell, through the bridge the shell injects into every window.
declare global {
  interface Window {
    __TIVORAN_IPC__?: {
      invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
      channel?(handler: (message: unknown) => void): { readonly id: number; close(): void };
    };
  }
}

export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const ipc = window.__TIVORAN_IPC__;
  if (!ipc) return Promise.reject('the shell bridge is not available');
  return ipc.invoke<T>(command, args);
}

// A receiver of the shell's messages (events, WebSocket messages); its id is passed to the
// command that makes the shell send there.
export function channel(handler: (message: unknown) => void): { readonly id: number; close(): void } {
  const ipc = window.__TIVORAN_IPC__;
  if (!ipc?.channel) throw new Error('the shell bridge is not available');
  return ipc.channel(handler);
}
