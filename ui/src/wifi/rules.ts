// The rules every screen uses to show Wi-Fi values: hidden-network labels, table
// comparators, band names, conversions, a network's colour and the colour and quality rules.
// All are pure; texts come through the caller's translate function.
import type { TranslateFn } from '../i18n';
import type { MotifColors } from '../kit/theme';
import type { Interface, Network } from './records';

export const HIDDEN_LABEL = 'Hidden SSID';
// The icon size of search fields and the default size of the interface icon.
export const ICON_SIZE = 24;

export type SemanticColor = 'success' | 'warning' | 'danger';
export type ChannelRating = 'excellent' | 'good' | 'fair' | 'poor';

// "Hidden SSID 3" is shown as the translated label and the network's number.
export function formatHiddenLabel(ssid: string, t: TranslateFn): string {
  if (!ssid.includes(HIDDEN_LABEL)) return ssid;
  const number = ssid.split(' ')[2];
  const label = t('HIDDEN_SSID') ?? HIDDEN_LABEL;
  return number === undefined ? label : `${label} ${number}`;
}

const collator = new Intl.Collator();
const isHidden = (v: unknown) => v !== undefined && v !== null && String(v).includes(HIDDEN_LABEL);

// Hidden networks sort after every named one; within each kind, by the locale's collation.
export function ssidComparator(a: unknown, b: unknown): number {
  const ha = isHidden(a);
  const hb = isHidden(b);
  if (ha !== hb) return ha ? 1 : -1;
  if (a === undefined || a === null) return 0;
  return collator.compare(String(a), b === undefined || b === null ? '' : String(b));
}

// Cells of channel lists compare by their lowest channel.
export function channelsComparator(a: number[] | null | undefined, b: number[] | null | undefined): number {
  if (!a || !b) return 0;
  return Math.min(...a) - Math.min(...b);
}

const BANDS: Array<[string[], string]> = [
  [['2.4g', '2400'], '2.4GHz'],
  [['5g', '5000'], '5GHz'],
  [['6g', '6000'], '6GHz'],
];

export function wifiFreqToUserReadable(band: string | number | null | undefined, t: TranslateFn): string {
  const key = String(band ?? '').toLowerCase();
  const found = BANDS.find(([names]) => names.includes(key));
  return found ? (t(found[1]) ?? found[1]) : '-';
}

// A console's link rate in kbit/s as the pages' bytes per second.
export const varnoKbpsToBps = (kbps: number) => (kbps * 1000) / 8;

export const envToUserReadable: Record<string, string> = { production: 'Official' };

export function getRssiFromInterfaceInfo(connected: Network | null | undefined, _interfaces?: Interface[] | null): number | undefined {
  return connected?.rssi;
}

// A text's hash as the maker's pages compute it: the accumulator is not cut back to 32 bits
// between steps, so stored colours depend on this exact arithmetic.
export function hashCode(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) {
    const s = (h | 0) << 5;
    h = text.charCodeAt(i) + s - h;
  }
  return h;
}

export function networkHue(text: string): number {
  // `%` keeps the sign of the hash; the web engine wraps a negative hue angle.
  return hashCode(text) % 360;
}

// The connected network is drawn in the motif's blue, every other in a colour of its own.
export function networkColor(text: string, isConnected: boolean, colors: Pick<MotifColors, 'uBlue06'>): string {
  return isConnected ? colors.uBlue06 : `hsl(${networkHue(text)}, 100%, 80%)`;
}

// A value that is not a number fails every comparison and lands in the last row.
export function getWifiExperienceSignalColor(signal: number): SemanticColor {
  if (signal >= -75) return 'success';
  if (signal >= -80) return 'warning';
  return 'danger';
}

export function getWiFiExperiencePercentageColor(percent: number): SemanticColor {
  if (percent < 50) return 'danger';
  if (percent < 80) return 'warning';
  return 'success';
}

export function getWifiExperienceSignalName(signal: number): 'excellent' | 'good' | 'poor' {
  if (signal >= -65) return 'excellent';
  if (signal >= -75) return 'good';
  return 'poor';
}

export function getLatencyExperienceColor(ms: number): SemanticColor {
  if (ms < 50) return 'success';
  if (ms <= 100) return 'warning';
  return 'danger';
}

export function getWifiChannelExperienceSignalColor(rating: string | null | undefined): SemanticColor {
  if (rating === 'excellent') return 'success';
  if (rating === 'good' || rating === 'fair') return 'warning';
  return 'danger';
}
