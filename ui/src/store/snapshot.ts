// The state snapshot the main window hands to the shell's store for the tray pop-up.
import { useEffect, useRef } from 'react';
import { invoke } from '../ipc';
import { log } from '../api/client';
import type { State } from './state';

export const SNAPSHOT_MEMBERS = [
  'theme',
  'appState',
  'errorGlobal',
  'isWifiDisconnected',
  'isWifiOff',
  'noLocationPermissions',
  'profile',
  'wayspanConnectionStatus',
  'wayspanConsoles',
  'connectedWifi',
  'interfaces',
] as const;

export type StoreSnapshot = Partial<Pick<State, (typeof SNAPSHOT_MEMBERS)[number]>>;

// The JSON text of the eleven members; members whose value is none are left out.
export function snapshotText(state: State): string {
  const snapshot: Record<string, unknown> = {};
  for (const m of SNAPSHOT_MEMBERS) snapshot[m] = state[m];
  return JSON.stringify(snapshot);
}

export const SNAPSHOT_QUIET_MS = 1000;

// The main window's writer: 1,000 ms after the last change of a member, the text goes to
// the shell when it differs from the last one this writer sent.
export function useStoreSnapshot(state: State, write: (text: string) => Promise<unknown> = writeSnapshot) {
  const last = useRef('');
  const members = SNAPSHOT_MEMBERS.map((m) => state[m]);
  useEffect(() => {
    const timer = setTimeout(() => {
      try {
        const text = snapshotText(state);
        if (text === last.current) return;
        last.current = text;
        write(text).catch((e: unknown) => log.error(`Failed to update store: ${String(e)}`));
      } catch (e) {
        log.error(`Failed to update store: ${e instanceof Error ? e.message : String(e)}`);
      }
    }, SNAPSHOT_QUIET_MS);
    return () => clearTimeout(timer);
    // Only the eleven members restart the quiet time.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, members);
}

export function writeSnapshot(text: string): Promise<unknown> {
  return invoke('update_store', { newValue: text });
}

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const orNull = (check: (v: unknown) => boolean) => (v: unknown) => v === null || check(v);
const isBoolean = (v: unknown) => typeof v === 'boolean';

// What each member must be for the pop-up to draw it; a member of another shape is left out.
const MEMBER_SHAPES: Record<(typeof SNAPSHOT_MEMBERS)[number], (v: unknown) => boolean> = {
  theme: (v) => v === 'light' || v === 'dark',
  appState: (v) => isRecord(v) && typeof v.isOnline === 'boolean' && typeof v.isServiceOnline === 'boolean',
  errorGlobal: orNull(isRecord),
  isWifiDisconnected: isBoolean,
  isWifiOff: isBoolean,
  noLocationPermissions: isBoolean,
  profile: orNull(isRecord),
  wayspanConnectionStatus: orNull(isRecord),
  wayspanConsoles: orNull((v) => Array.isArray(v) && v.every(isRecord)),
  connectedWifi: isRecord,
  interfaces: orNull((v) => Array.isArray(v) && v.every(isRecord)),
};

// The members the pop-up knows of a snapshot text, each of its expected shape. Fails on an
// empty text (nothing written yet) and on a text that is not a JSON object.
export function parseSnapshot(text: string): StoreSnapshot {
  if (!text) throw new Error('no snapshot written yet');
  const parsed: unknown = JSON.parse(text);
  if (!isRecord(parsed)) throw new Error('the snapshot is not a JSON object');
  const out: Record<string, unknown> = {};
  for (const m of SNAPSHOT_MEMBERS) if (m in parsed && MEMBER_SHAPES[m](parsed[m])) out[m] = parsed[m];
  return out as StoreSnapshot;
}

// The pop-up's reader: the last text the main window wrote, parsed.
export async function readSnapshot(): Promise<StoreSnapshot> {
  return parseSnapshot(await invoke<string>('get_store'));
}
