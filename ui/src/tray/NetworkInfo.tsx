// Band, mode and PHY speed of the shown network, in three boxes.
import type { ReactNode } from 'react';
import styled from 'styled-components';
import { useLocalization } from '../i18n';
import { kc, Text, type MotifProps } from '../kit';
import { SignalStatistics } from '../widgets/SignalStatistics';
import type { Network } from '../wifi/records';

const Row = styled.div`
  display: flex;
  gap: 8px;
  margin-top: 16px;
`;

const Box = styled.div<MotifProps & { $empty?: boolean }>`
  width: 130px;
  min-height: ${(p) => (p.$empty ? '60px' : 'auto')};
  box-sizing: border-box;
  padding: 6px 8px;
  border-radius: 8px;
  background: ${(p) => kc(p).neutral02};
  display: flex;
  flex-direction: column;
  gap: 2px;
`;

const DASH = '--';

function InfoBox({ caption, children }: { caption: ReactNode; children: ReactNode }) {
  return (
    <Box data-testid="network-info-box">
      <Text size="caption" color="tertiary">
        {caption}
      </Text>
      <Text bold>{children}</Text>
    </Box>
  );
}

export function bandText(network: Network): { band: string; channelWidth: string } {
  return {
    band: network.channelBand ? String(network.channelBand / 1000) : DASH,
    channelWidth: network.channelWidth === undefined || network.channelWidth === null ? DASH : String(network.channelWidth),
  };
}

export function modeText(network: Network): { wifi: string; mimoX: string; mimoY: string } {
  const ss = network.mcsInfo?.ss ? String(network.mcsInfo.ss) : DASH;
  return { wifi: network.wifiType === undefined || network.wifiType === null ? DASH : String(network.wifiType), mimoX: ss, mimoY: ss };
}

export function NetworkInfo({ network, online }: { network: Network; online: boolean }) {
  const { t } = useLocalization();
  if (!network.ssid) {
    return (
      <Row data-testid="network-info">
        <Box $empty />
        <Box $empty />
        <Box $empty />
      </Row>
    );
  }
  const hasRates = !!(network.rxRateBps || network.txRateBps);
  return (
    <Row data-testid="network-info">
      <InfoBox caption={t('BAND_LABEL')}>{online ? t({ id: 'BAND_TITLE', values: bandText(network) }) : DASH}</InfoBox>
      <InfoBox caption={t('MODE_LABEL')}>{online ? t({ id: 'WIFI_MIMO_SHORT', values: modeText(network) }) : DASH}</InfoBox>
      {hasRates ? (
        <InfoBox caption={t('PHYSICAL_SPEED_MBPS')}>
          {online ? <SignalStatistics tx={network.txRateBps} rx={network.rxRateBps ?? 0} withUnits={false} withText={false} precision={0} isFixedMbps /> : DASH}
        </InfoBox>
      ) : null}
    </Row>
  );
}
