// The tray pop-up: the main window's snapshot, read every 2 s, drawn in a panel over the
// tray icon; its only other input is the main window's "signal-update".
import { useEffect, useState } from 'react';
import styled, { createGlobalStyle, keyframes } from 'styled-components';
import { failureText, log } from '../api/client';
import { useMotif as useUiMotif } from '../entry/UiThemeProvider';
import { listenWindowEvent } from '../events/windowEvents';
import { useLocalization } from '../i18n';
import { IconLocation, IconPeople, IconWifi, IconWifiOff, colorsOf, kc, Text, useMotif, type MotifProps } from '../kit';
import { useInterval } from '../layout/useInterval';
import { readSnapshot, type StoreSnapshot } from '../store/snapshot';
import type { Network } from '../wifi/records';
import { NetworkInfo } from './NetworkInfo';
import { CHART_SAMPLE_MS, setSignalTimeseries, type SeriesPoint } from './series';
import { TrayNavigationButtons } from './TrayNavigationButtons';
import { TraySignalChart } from './TraySignalChart';
import { TrayWayspan } from './TrayWayspan';
import { DeviceIcon } from '../zemradb/DeviceIcon';

export const UPDATE_STORE_INTERVAL = 2_000;

// The pop-up's window is transparent: only the panel and its arrow are drawn.
const TransparentPage = createGlobalStyle`
  body { background: transparent; }
`;

const appear = keyframes`
  0% { opacity: 0; transform: translateY(-8px) scale(0.97); }
  60% { opacity: 0.8; }
  100% { opacity: 1; transform: translateY(0) scale(1); }
`;

const panelFill = (p: MotifProps) => (p.$motif === 'dark' ? 'rgba(19,20,22,0.98)' : 'rgba(255,255,255,0.98)');

const Panel = styled.div<MotifProps>`
  position: relative;
  box-sizing: border-box;
  height: calc(97% - 15px);
  margin-bottom: 15px;
  border-radius: 12px;
  background: ${panelFill};
  border: 1px solid ${(p) => (p.$motif === 'dark' ? 'rgba(40,43,47,0.98)' : 'rgba(244,245,246,0.98)')};
  color: ${(p) => kc(p).text01};
  transition: background 150ms, border-color 150ms, color 150ms;
  animation: ${appear} 100ms ease-out;
`;

// Under the panel, pointing at the tray icon. The shell pushes the window inside the screen's
// edge when the icon sits near it, and says where the icon's centre then lies; the arrow
// follows it, and where it reaches into a rounded corner that corner is squared.
const ARROW_HALF = 12;
const CORNER = 12;
const Arrow = styled.div<MotifProps>`
  position: absolute;
  bottom: -12px;
  width: 0;
  height: 0;
  border-left: ${ARROW_HALF}px solid transparent;
  border-right: ${ARROW_HALF}px solid transparent;
  border-top: 12px solid ${panelFill};
  transition: border-color 150ms;
`;

declare global {
  interface Window {
    __TIVORAN_TRAY_ICON_X__?: number;
  }
}

// The arrow's place in the panel (whose 1 px border the offsets leave out) and the corner it
// squares, for the icon's centre at `iconX` in a window `width` wide.
export function arrowPlace(iconX: unknown, width: number): { left: string; corner?: 'left' | 'right' } {
  if (typeof iconX !== 'number' || !Number.isFinite(iconX)) return { left: `calc(50% - ${ARROW_HALF}px)` };
  const x = Math.min(Math.max(Math.round(iconX), ARROW_HALF), width - ARROW_HALF);
  const corner = x < CORNER + ARROW_HALF ? 'left' : x > width - CORNER - ARROW_HALF ? 'right' : undefined;
  return { left: `${x - ARROW_HALF - 1}px`, corner };
}

const Body = styled.div`
  height: 100%;
  box-sizing: border-box;
  padding: 16px;
  display: flex;
  flex-direction: column;
`;

const TitleRow = styled.div`
  display: flex;
  align-items: center;
  justify-content: space-between;
  gap: 8px;
`;

const Ssid = styled.span`
  font-weight: 700;
  overflow: hidden;
  text-overflow: ellipsis;
  white-space: nowrap;
`;

const Placeholder = styled.span<MotifProps & { $width: number }>`
  display: inline-block;
  width: ${(p) => p.$width}px;
  height: 12px;
  border-radius: 4px;
  background: ${(p) => kc(p).neutral02};
`;

const ApRow = styled.div`
  display: flex;
  align-items: center;
  gap: 8px;
  margin-top: 16px;
`;

function ApPicture({ network }: { network: Network }) {
  const v = network.varnoData;
  return <DeviceIcon size="medium" src={v?.iconPath ?? ''} alt={v?.model || v?.name || network.ssid || ''} />;
}

export interface TrayBodyProps {
  snapshot: StoreSnapshot;
  network: Network;
  series: SeriesPoint[];
}

export function TrayBody({ snapshot, network, series }: TrayBodyProps) {
  const { t } = useLocalization();
  const colors = colorsOf(useMotif());
  const online = snapshot.appState?.isOnline !== false;
  const wayspan = <TrayWayspan consoles={snapshot.wayspanConsoles} status={snapshot.wayspanConnectionStatus} profile={snapshot.profile} />;
  const clients = typeof network.clients === 'number' ? network.clients : 0;

  if (snapshot.isWifiDisconnected || snapshot.isWifiOff || snapshot.noLocationPermissions || !online) {
    const noPermission = !!snapshot.noLocationPermissions;
    const shown = network.ssid ? network : { ...network, ssid: 'missing' };
    return (
      <Body data-testid="tray-error" style={{ justifyContent: 'space-between' }}>
        <TitleRow>
          <span style={{ display: 'inline-flex', alignItems: 'center', gap: 8 }}>
            {noPermission ? <IconLocation color={colors.uBlue02} /> : <IconWifiOff color={colors.red06} />}
            <Text bold>{t(noPermission ? 'NO_LOCATION_PERMISSION' : snapshot.isWifiOff ? 'NO_WIFI_CONNECTED' : 'NO_INTERNET_CONNECTION')}</Text>
          </span>
          {online ? wayspan : null}
        </TitleRow>
        <NetworkInfo network={shown} online={online && !snapshot.isWifiOff && !noPermission} />
        <div>
          <TraySignalChart series={[]} />
          <TrayNavigationButtons />
        </div>
      </Body>
    );
  }

  return (
    <Body data-testid="tray-normal">
      <TitleRow>
        <span style={{ display: 'inline-flex', alignItems: 'center', gap: 8, minWidth: 0 }}>
          <IconWifi color={colors.green06} />
          {network.ssid ? (
            <Ssid title={network.ssid} data-testid="tray-ssid">
              {network.ssid}
            </Ssid>
          ) : (
            <Placeholder $width={120} />
          )}
        </span>
        {wayspan}
      </TitleRow>
      <ApRow>
        {network.ssid ? (
          <>
            <ApPicture network={network} />
            <span style={{ display: 'flex', flexDirection: 'column', minWidth: 0, flex: 1 }}>
              <Text bold>{network.varnoData?.name || network.varnoData?.model || network.ssid}</Text>
              <Text size="caption" color="secondary">
                {network.bssid}
              </Text>
            </span>
          </>
        ) : (
          <span style={{ display: 'flex', flexDirection: 'column', gap: 6, flex: 1 }}>
            <Placeholder $width={160} />
            <Placeholder $width={100} />
          </span>
        )}
        {clients > 0 ? (
          <span style={{ display: 'inline-flex', alignItems: 'center', gap: 4 }} data-testid="tray-clients">
            <IconPeople size="medium" />
            <Text>{clients}</Text>
          </span>
        ) : null}
      </ApRow>
      <NetworkInfo network={network} online={online} />
      <TraySignalChart rssi={network.rssi} series={series} />
      <TrayNavigationButtons />
    </Body>
  );
}

export function Tray() {
  const [motif, setMotif] = useUiMotif();
  const [snapshot, setSnapshot] = useState<StoreSnapshot | null>(null);
  const [network, setNetwork] = useState<Network>({});
  const [series, setSeries] = useState<SeriesPoint[]>([]);

  useInterval(async () => {
    try {
      const read = await readSnapshot();
      setSnapshot(read);
      setNetwork({ ...(read.connectedWifi as Network | undefined) });
    } catch (e) {
      log.error(`Failed to fetch store data: ${failureText(e)}`);
    }
  }, UPDATE_STORE_INTERVAL);

  // The main window's motif wins, also over the system theme that arrives after a read.
  const snapshotTheme = snapshot?.theme;
  useEffect(() => {
    if (snapshotTheme && snapshotTheme !== motif) setMotif(snapshotTheme);
  }, [snapshotTheme, motif, setMotif]);

  useEffect(() => {
    let stop: (() => void) | null = null;
    let live = true;
    listenWindowEvent('signal-update', (update) => {
      if (update && typeof update.rssi === 'number') setNetwork((n) => ({ ...n, rssi: update.rssi }));
    }).then(
      (unlisten) => (live ? (stop = unlisten) : unlisten()),
      (e: unknown) => log.error(`Failed to listen for signal updates: ${failureText(e)}`),
    );
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  const arrow = arrowPlace(window.__TIVORAN_TRAY_ICON_X__, window.innerWidth);
  const rssi = network.rssi;
  useInterval(() => setSeries((prev) => setSignalTimeseries(rssi as number, prev)), CHART_SAMPLE_MS, typeof rssi === 'number');

  return (
    <div id="tray" data-ready="true" data-motif={motif} data-snapshot={snapshot ? 'read' : 'none'} style={{ height: '100%', boxSizing: 'border-box' }}>
      <TransparentPage />
      <Panel $motif={motif} data-testid="tray-panel" style={arrow.corner ? { [arrow.corner === 'left' ? 'borderBottomLeftRadius' : 'borderBottomRightRadius']: 0 } : undefined}>
        {snapshot ? <TrayBody snapshot={snapshot} network={network} series={series} /> : null}
        <Arrow $motif={motif} data-testid="tray-arrow" style={{ left: arrow.left }} />
      </Panel>
    </div>
  );
}
