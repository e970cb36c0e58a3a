// The page side of the shell's window: its label, the system colour scheme and its changes,
// opening links in the system's browser and reloading the pages.
import { invoke } from '../ipc';
import type { Motif } from '../kit';

declare global {
  interface Window {
    __TIVORAN_WINDOW__?: { label: string };
  }
}

export const THEME_CHANGED_EVENT = 'tivoran:theme-changed';

export function windowLabel(): string {
  return window.__TIVORAN_WINDOW__?.label ?? 'main';
}

function asMotif(value: unknown): Motif | null {
  return value === 'light' || value === 'dark' ? value : null;
}

// The system theme, or null when the system reports none or the query fails.
export async function systemTheme(): Promise<Motif | null> {
  try {
    return asMotif(await invoke('plugin:window|theme'));
  } catch {
    return null;
  }
}

export function onSystemThemeChanged(listener: (theme: Motif | null) => void): () => void {
  const handler = (e: Event) => listener(asMotif((e as CustomEvent).detail));
  window.addEventListener(THEME_CHANGED_EVENT, handler);
  return () => window.removeEventListener(THEME_CHANGED_EVENT, handler);
}

export function openExternal(url: string): void {
  invoke('open_url', { url }).catch(() => {});
}

export function reloadPages(): void {
  window.location.assign('/index.html' + window.location.search);
}

export function setTrayIcon(theme: Motif, isWayspanConnected: boolean): void {
  // A shell that cannot set the icon leaves it as it was.
  invoke('set_tray_icon', { theme, isWayspanConnected }).catch(() => {});
}

// The framework's window commands, on a window named by its label.
const windowCommand = <T = null>(command: string, label: string, args: Record<string, unknown> = {}) =>
  invoke<T>(`plugin:window|${command}`, { label, ...args });

// Whether the window exists and is shown.
export async function isWindowVisible(label: string): Promise<boolean> {
  const labels = await invoke<string[]>('plugin:window|get_all_windows');
  if (!Array.isArray(labels) || !labels.includes(label)) return false;
  return (await windowCommand<boolean>('is_visible', label)) === true;
}

// Asks for the user's attention (informational), leaves the minimised state, shows the window
// and gives it the focus.
export async function bringWindowForward(label: string): Promise<void> {
  await windowCommand('request_user_attention', label, { value: 'informational' });
  await windowCommand('unminimize', label);
  await windowCommand('show', label);
  await windowCommand('set_focus', label);
}

// The shell sends this event to a window whose close was asked for while its pages listen
// for it; the window then stays open and the pages decide (app_exit ends the application).
export const CLOSE_REQUESTED_EVENT = 'window:close-requested';

export function appExit(): Promise<void> {
  return invoke<void>('app_exit');
}
