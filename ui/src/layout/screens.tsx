// The screen of each page id, loaded on its first display.
import { lazy, type ComponentType } from 'react';
import type { PageId } from '../events/windowEvents';

// Every screen takes the values the layout hands it; a screen reads the ones it needs.
export type ScreenProps = Record<string, unknown>;

const screen = (pick: (m: typeof import('../placeholder/Screens')) => ComponentType) =>
  lazy(async () => ({ default: pick(await import('../placeholder/Screens')) as ComponentType<ScreenProps> }));

export const SCREENS: Record<PageId, ComponentType<ScreenProps>> = {
  speed: screen((m) => m.SpeedScreen),
  signal: screen((m) => m.SignalScreen),
  scan: screen((m) => m.ScanScreen),
  lan: screen((m) => m.DiscoveryScreen),
  wayspan: screen((m) => m.WayspanScreen),
  settings: screen((m) => m.SettingsScreen),
};
