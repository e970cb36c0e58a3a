// The clean exit: closing the main window and the pop-up's exit button both end the
// application after a clean-up given at most 5 s.
import { useEffect, useRef } from 'react';
import { failureText, log } from '../api/client';
import { appExit, CLOSE_REQUESTED_EVENT } from '../entry/window';
import { listen } from '../plugins/event';
import { listenWindowEvent } from '../events/windowEvents';
import type { LayoutDeps } from './startup';
import { pageLayoutDeps } from './startup';

export const EXIT_CLEANUP_BOUND_MS = 5_000;

export interface ExitVpn {
  isRunning(): boolean;
  disconnect(): Promise<unknown>;
}

export type ExitPath = 'tray' | 'window';

// The two orders: the pop-up's exit stops the discovery first; closing the window turns the
// VPN off first.
export async function exitCleanup(path: ExitPath, deps: LayoutDeps, vpn: ExitVpn) {
  const stopDiscovery = () => deps.api('discovery/stop').post({});
  const forgetPassword = () => deps.api('secrets/update').post({ clearUserPassword: true });
  const vpnOff = async () => {
    if (vpn.isRunning()) await vpn.disconnect();
  };
  const steps = path === 'tray' ? [stopDiscovery, forgetPassword, vpnOff] : [vpnOff, forgetPassword, stopDiscovery];
  for (const step of steps) await step();
}

// Runs the clean-up, bounded, then ends the application whatever came of it.
export async function cleanExit(path: ExitPath, deps: LayoutDeps, vpn: ExitVpn, exit: () => Promise<void> = appExit) {
  const cleanup = exitCleanup(path, deps, vpn).catch((e: unknown) => deps.log.error(`Exit clean-up failed: ${failureText(e)}`));
  await Promise.race([cleanup, deps.sleep(EXIT_CLEANUP_BOUND_MS)]);
  await exit();
}

export interface ExitListeners {
  onTrayExit(handler: () => void): Promise<() => void>;
  onCloseRequested(handler: () => void): Promise<() => void>;
}

const pageListeners: ExitListeners = {
  onTrayExit: (handler) => listenWindowEvent('app-close-requested', handler),
  onCloseRequested: (handler) => listen(CLOSE_REQUESTED_EVENT, handler),
};

export function useCleanExit(vpn: ExitVpn, deps: LayoutDeps = pageLayoutDeps, listeners: ExitListeners = pageListeners, exit: () => Promise<void> = appExit) {
  const latest = useRef(vpn);
  latest.current = vpn;
  useEffect(() => {
    let exiting = false;
    const current: ExitVpn = { isRunning: () => latest.current.isRunning(), disconnect: () => latest.current.disconnect() };
    const start = (path: ExitPath) => () => {
      // Whichever fires first ends the process; a second request meanwhile changes nothing.
      if (exiting) return;
      exiting = true;
      void cleanExit(path, deps, current, exit);
    };
    const stops: Array<() => void> = [];
    let live = true;
    for (const registration of [listeners.onTrayExit(start('tray')), listeners.onCloseRequested(start('window'))]) {
      registration.then(
        (stop) => (live ? stops.push(stop) : stop()),
        (e: unknown) => log.error(`Failed to listen for the exit requests: ${failureText(e)}`),
      );
    }
    return () => {
      live = false;
      for (const stop of stops) stop();
    };
  }, [deps, listeners, exit]);
}
