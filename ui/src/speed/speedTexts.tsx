// Speeds as the pages write them: bytes per second from the service, shown in decimal bit
// units (1 Mbps = 1,000,000 bits per second).
import { useLocalization } from '../i18n';
import { IconArrowDown, IconArrowUp, Text, colorsOf, useMotif, type TextProps } from '../kit';

export type SpeedUnits = 'Kbps' | 'Mbps' | 'Gbps';

export interface ConvertedSpeed {
  integer: string;
  fraction?: string;
  units: SpeedUnits;
}

// Fixed-point text with `precision` decimals, its trailing zeros (and a point left at the
// end) removed: 100.00 → "100", 10.50 → "10.5".
export function precisionWithouttrailingZeros(value: number, precision: number): string {
  const text = value.toFixed(precision);
  if (!text.includes('.') || !text.endsWith('0')) return text;
  return text.replace(/0+$/, '').replace(/\.$/, '');
}

// The unit is chosen before rounding: 999.996 Mbps at precision 2 stays in Mbps as "1000".
export function convertSpeed(bytes: number, precision = 2, isFixedMbps = false): ConvertedSpeed {
  let value = (bytes * 8) / 1_000_000;
  if (Number.isNaN(value)) value = 0;
  let units: SpeedUnits = 'Mbps';
  if (!isFixedMbps) {
    if (value < 0.1) {
      value *= 1000;
      units = 'Kbps';
    } else if (value >= 1000) {
      value /= 1000;
      units = 'Gbps';
    }
  }
  const [integer, fraction] = precisionWithouttrailingZeros(value, precision).split('.');
  return fraction === undefined ? { integer, units } : { integer, fraction, units };
}

const UNIT_KEYS: Record<SpeedUnits, string> = { Kbps: 'KBPS_VALUE', Mbps: 'MBPS_VALUE', Gbps: 'GBPS_VALUE' };

export function useSpeedText() {
  const { t } = useLocalization();
  return (bytes: number, precision = 2, isFixedMbps = false, withUnits = true): string => {
    const c = convertSpeed(bytes, precision, isFixedMbps);
    const number = c.fraction === undefined ? c.integer : `${c.integer}.${c.fraction}`;
    return withUnits ? (t({ id: UNIT_KEYS[c.units], values: { value: number } }) ?? number) : number;
  };
}

export interface SpeedFormatterProps {
  bytes: number;
  precision?: number;
  isFixedMbps?: boolean;
  color?: string;
  size?: TextProps['size'];
  withUnits?: boolean;
}

export function SpeedFormatter({ bytes, precision = 2, isFixedMbps = false, color, size = 'body', withUnits = true }: SpeedFormatterProps) {
  const text = useSpeedText();
  return (
    <span data-kit="SpeedFormatter" style={{ color }}>
      <Text size={size} className="speed-value">
        <span style={{ color }}>{text(bytes, precision, isFixedMbps, withUnits)}</span>
      </Text>
    </span>
  );
}

export interface SpeedIndicatorProps {
  speedBps?: number;
  direction: 'up' | 'down';
  precision?: number;
  isFixedMbps?: boolean;
  size?: TextProps['size'];
  showUnits?: boolean;
}

export function SpeedIndicator({ speedBps, direction, precision = 2, isFixedMbps = false, size = 'body', showUnits = true }: SpeedIndicatorProps) {
  const motif = useMotif();
  const { t } = useLocalization();
  const colors = colorsOf(motif);
  const color = direction === 'up' ? colors.purple06 : colors.aqua06;
  const Arrow = direction === 'up' ? IconArrowUp : IconArrowDown;
  return (
    <span data-kit="SpeedIndicator" data-direction={direction} style={{ display: 'inline-flex', alignItems: 'center', gap: 2, color }}>
      <Arrow size="medium" color={color} />
      {!speedBps ? (
        showUnits ? (
          <Text size={size}>
            <span style={{ color }}>{t({ id: 'MBPS_VALUE', values: { value: '--' } })}</span>
          </Text>
        ) : null
      ) : (
        <SpeedFormatter bytes={speedBps} precision={precision} isFixedMbps={isFixedMbps} color={color} size={size} withUnits={showUnits} />
      )}
    </span>
  );
}
