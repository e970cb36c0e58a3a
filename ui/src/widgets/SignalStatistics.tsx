// The pair of physical link speeds of an interface or a network.
import { useRef } from 'react';
import { useLocalization } from '../i18n';
import { Text } from '../kit';
import { SpeedIndicator } from '../speed/speedTexts';

export interface SignalStatisticsProps {
  tx?: number;
  rx?: number;
  withUnits?: boolean;
  withText?: boolean;
  precision?: number;
  isFixedMbps?: boolean;
}

export interface RatePair {
  rx: number;
  tx: number;
}

// A momentary 0 from the service does not blank the display: that direction keeps its last
// value.
export function keepRates(previous: RatePair, rx: number | undefined, tx: number | undefined): RatePair {
  return { rx: rx ? rx : previous.rx, tx: tx ? tx : previous.tx };
}

export function SignalStatistics({ tx, rx, withUnits = true, withText = true, precision, isFixedMbps }: SignalStatisticsProps) {
  const { t } = useLocalization();
  const kept = useRef<RatePair>({ rx: 0, tx: 0 });
  kept.current = keepRates(kept.current, rx, tx);
  return (
    <span data-kit="SignalStatistics" style={{ display: 'inline-flex', alignItems: 'center', gap: 4 }}>
      {withText ? <Text color="tertiary">{t('PHY_SPEED')}</Text> : null}
      <SpeedIndicator direction="up" speedBps={kept.current.tx} precision={precision} isFixedMbps={isFixedMbps} showUnits={withUnits} />
      <SpeedIndicator direction="down" speedBps={kept.current.rx} precision={precision} isFixedMbps={isFixedMbps} showUnits={withUnits} />
    </span>
  );
}
