// The events the two windows exchange; each reaches every window of the application.
import { emit, listen } from '../plugins/event';

export type PageId = 'speed' | 'signal' | 'scan' | 'lan' | 'wayspan' | 'settings';

export interface SignalUpdate {
  rssi: number; // dBm
  bssid: string;
  ssid: string;
  timestamp: number; // milliseconds since the epoch
}

export interface WindowEvents {
  'page-change': PageId; // pop-up navigation → main window shows the page
  connection: ''; // pop-up VPN button → main window toggles the VPN
  'app-close-requested': ''; // pop-up exit button → main window exits cleanly
  'signal-update': SignalUpdate; // main window → pop-up's RSSI
  'deep-link://new-url': unknown; // sent by the shell when a second start carries a link
}

export function emitWindowEvent<K extends keyof WindowEvents>(event: K, payload: WindowEvents[K]): Promise<void> {
  return emit(event, payload);
}

// Resolves with the function that stops listening.
export function listenWindowEvent<K extends keyof WindowEvents>(
  event: K,
  handler: (payload: WindowEvents[K]) => void,
): Promise<() => void> {
  return listen<WindowEvents[K]>(event, (e) => handler(e.payload));
}
