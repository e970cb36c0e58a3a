// The pop-up's navigation requests: "page-change" shows the page and brings the main window to
// the front.
import { useEffect, useRef } from 'react';
import { failureText, log } from '../api/client';
import { bringWindowForward } from '../entry/window';
import { listenWindowEvent } from '../events/windowEvents';
import type { PageId } from '../events/windowEvents';
import { navigationItem } from './navigation';

export const MAIN_WINDOW = 'main';

export interface TrayWindowOps {
  listen: typeof listenWindowEvent;
  bringForward(label: string): Promise<void>;
}

const pageOps: TrayWindowOps = { listen: listenWindowEvent, bringForward: bringWindowForward };

export async function handleTrayPageChange(payload: unknown, onNavigationChanged: (id: PageId) => void, ops: TrayWindowOps) {
  // The other two requests of the pop-up have listeners of their own.
  if (payload === 'connection' || payload === 'app-close-requested') return;
  try {
    const item = navigationItem(payload);
    if (!item) throw new Error(`no page ${JSON.stringify(payload)}`);
    onNavigationChanged(item.id);
    await ops.bringForward(MAIN_WINDOW);
  } catch (e) {
    log.error(`Error handling tray event: ${failureText(e)}`);
  }
}

export function useTray(onNavigationChanged: (id: PageId) => void, ops: TrayWindowOps = pageOps) {
  const latest = useRef(onNavigationChanged);
  latest.current = onNavigationChanged;
  useEffect(() => {
    let stop: (() => void) | null = null;
    let live = true;
    ops
      .listen('page-change', (payload) => void handleTrayPageChange(payload, (id) => latest.current(id), ops))
      .then(
        (unlisten) => (live ? (stop = unlisten) : unlisten()),
        (e: unknown) => log.error(`Error handling tray event: ${failureText(e)}`),
      );
    return () => {
      live = false;
      stop?.();
    };
  }, [ops]);
}
