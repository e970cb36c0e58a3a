// Named commands of the shell, through the bridge the shell injects into every window.
declare global {
  interface Window {
    __TIVORAN_IPC__?: { invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> };
  }
}

export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const ipc = window.__TIVORAN_IPC__;
  if (!ipc) return Promise.reject('the shell bridge is not available');
  return ipc.invoke<T>(command, args);
}
