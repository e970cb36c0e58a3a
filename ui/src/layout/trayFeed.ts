// The pop-up's live signal: while it is shown and the main window is on another page than
// Signal, the connected access point's RSSI goes to it every 500 ms.
import { failureText } from '../api/client';
import { isWindowVisible } from '../entry/window';
import { emitWindowEvent } from '../events/windowEvents';
import type { Network } from '../wifi/records';
import { getConnectedNetworkSignal } from '../wifi/wifiData';
import type { LayoutDeps, StoreAccess } from './startup';

export const TRAY_SIGNAL_INTERVAL = 500;
export const TRAY_WINDOW = 'tray_window';

export interface TrayFeedDeps {
  isTrayVisible(): Promise<boolean>;
  emitSignal(update: { rssi: number; bssid: string; ssid: string; timestamp: number }): Promise<void>;
}

export const pageTrayFeedDeps: TrayFeedDeps = {
  isTrayVisible: () => isWindowVisible(TRAY_WINDOW),
  emitSignal: (update) => emitWindowEvent('signal-update', update),
};

export async function updateSignalDataForTray(deps: LayoutDeps, feed: TrayFeedDeps, access: StoreAccess) {
  let visible = false;
  try {
    visible = await feed.isTrayVisible();
  } catch (e) {
    deps.log.error(`Failed to check tray window visibility: ${failureText(e)}`);
  }
  if (!visible) return;
  const connected = access.state().connectedWifi as Network | undefined;
  if (!connected?.bssid) return;
  const signal = await getConnectedNetworkSignal(connected.bssid, deps);
  if ('error' in signal) {
    deps.log.error(`Error fetching signal data for tray: ${signal.error}`);
    return;
  }
  if (signal.roamedBssid) access.dispatch({ type: 'connectedWifi', payload: { ...connected, bssid: signal.roamedBssid } });
  if (typeof signal.rssi === 'number') {
    try {
      await feed.emitSignal({
        rssi: signal.rssi,
        bssid: signal.roamedBssid ?? connected.bssid,
        ssid: connected.ssid ?? '',
        timestamp: Date.now(),
      });
    } catch (e) {
      deps.log.error(`Failed to emit signal update to tray: ${failureText(e)}`);
    }
  }
}
