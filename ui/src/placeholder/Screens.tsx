// Stand-ins for the six screens: each shows its frame and title until its module lands.
import type { ReactNode } from 'react';
import styled from 'styled-components';
import { useLocalization } from '../i18n';
import { Heading, IconDevices, IconScan, IconSettings, IconShield, IconSignal, IconSpeed } from '../kit';

const Frame = styled.section`
  display: flex;
  flex-direction: column;
  gap: 16px;
  padding-top: 24px;
  min-height: 100%;
  box-sizing: border-box;
`;

function ScreenFrame({ id, title, icon }: { id: string; title: string; icon: ReactNode }) {
  const { t } = useLocalization();
  return (
    <Frame data-screen={id}>
      <Heading size="xlarge-2">{t(title)}</Heading>
      <div style={{ display: 'flex', justifyContent: 'center', paddingTop: 48, opacity: 0.35 }}>{icon}</div>
    </Frame>
  );
}

export const SpeedScreen = () => <ScreenFrame id="speed" title="SPEED_PAGE" icon={<IconSpeed size="header" />} />;
export const SignalScreen = () => <ScreenFrame id="signal" title="SIGNAL_PAGE" icon={<IconSignal size="header" />} />;
export const ScanScreen = () => <ScreenFrame id="scan" title="SCAN_PAGE" icon={<IconScan size="header" />} />;
export const DiscoveryScreen = () => <ScreenFrame id="lan" title="DISCOVERY_PAGE" icon={<IconDevices size="header" />} />;
export const WayspanScreen = () => <ScreenFrame id="wayspan" title="WAYSPAN_PAGE" icon={<IconShield size="header" />} />;
export const SettingsScreen = () => <ScreenFrame id="settings" title="SETTINGS_PAGE" icon={<IconSettings size="header" />} />;
