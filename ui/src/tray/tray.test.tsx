// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { log } from '../api/client';
import { App } from '../entry/App';
import { LocalizationProvider } from '../i18n';
import { parseSnapshot } from '../store/snapshot';
import { installFakeShell, type FakeShell } from '../testing/fakeShell';
import { bandText, modeText } from './NetworkInfo';
import { CHART_ENTRY_X, setSignalTimeseries } from './series';
import { arrowPlace } from './Tray';

const connected = { ssid: 'TivoranLab', bssid: '02:74:76:41:50:01', rssi: -54, channelBand: 5180, channelWidth: 80, wifiType: 6, mcsInfo: { ss: 2 }, clients: 3, isConnected: true };
const online = { isOnline: true, isServiceOnline: true };

let store: string;
let shell: FakeShell;
function popup() {
  shell = installFakeShell((command) => (command === 'get_store' ? store : command === 'plugin:window|theme' ? 'light' : null), 'tray_window');
  return render(
    <LocalizationProvider>
      <App />
    </LocalizationProvider>,
  );
}
const tray = () => document.querySelector('#tray')!;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  store = '';
  vi.spyOn(log, 'info').mockImplementation(() => {});
  vi.spyOn(log, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('series', () => {
  it('moves every point one step left and holds at most 205', () => {
    let series = setSignalTimeseries(-54.4, null);
    expect(series).toEqual([{ x: CHART_ENTRY_X, y: -54 }]);
    series = setSignalTimeseries(-60.6, series);
    expect(series).toEqual([
      { x: 203, y: -54 },
      { x: 204, y: -61 },
    ]);
    for (let i = 0; i < 300; i++) series = setSignalTimeseries(-50, series);
    expect(series).toHaveLength(205);
    expect(series[0].x).toBe(0);
  });
});

describe('network texts', () => {
  it('writes band and mode, with "--" for what is missing', () => {
    expect(bandText(connected)).toEqual({ band: '5.18', channelWidth: '80' });
    expect(modeText(connected)).toEqual({ wifi: '6', mimoX: '2', mimoY: '2' });
    expect(bandText({ channelBand: 0 })).toEqual({ band: '--', channelWidth: '--' });
    expect(modeText({ mcsInfo: { ss: 0 } })).toEqual({ wifi: '--', mimoX: '--', mimoY: '--' });
  });
});

describe('snapshot reader', () => {
  it('fails on an empty text or one that is not a JSON object, and drops members of another shape', () => {
    for (const text of ['', 'not json', '[1]', 'null', '5', '"x"']) expect(() => parseSnapshot(text)).toThrow();
    const s = parseSnapshot(
      JSON.stringify({ theme: 'blue', appState: { isOnline: 'yes' }, isWifiOff: 1, connectedWifi: 'x', wayspanConsoles: [1], interfaces: null, profile: { username: 'u' }, speedTestResults: [] }),
    );
    expect(s).toEqual({ interfaces: null, profile: { username: 'u' } });
  });
});

describe('Tray', () => {
  it('draws only the frame until a snapshot is read, whatever the store holds', async () => {
    popup();
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(tray().getAttribute('data-snapshot')).toBe('none');
    expect(log.error).toHaveBeenCalledWith('Failed to fetch store data: no snapshot written yet');
    store = '{"theme": "dark", broken';
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(tray().getAttribute('data-snapshot')).toBe('none');
    expect(vi.mocked(log.error).mock.lastCall?.[0]).toMatch(/^Failed to fetch store data: /);
    store = JSON.stringify({ theme: 'light', appState: online, connectedWifi: connected });
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(screen.getByTestId('tray-ssid').textContent).toBe('TivoranLab');
    // A text that stops being JSON later keeps the last snapshot on screen.
    store = 'garbage';
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(screen.getByTestId('tray-ssid').textContent).toBe('TivoranLab');
  });

  it('mirrors the snapshot: motif, network, live RSSI, the account picture without a VPN', async () => {
    store = JSON.stringify({ theme: 'dark', appState: online, connectedWifi: connected, profile: null, wayspanConnectionStatus: null });
    popup();
    expect(tray().getAttribute('data-motif')).toBe('light');
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(tray().getAttribute('data-motif')).toBe('dark');
    expect(document.body.textContent).toContain('5.18 GHz 80 MHz');
    expect(document.body.textContent).toContain('WiFi 6 (2x2)');
    expect(screen.getByTestId('tray-clients').textContent).toBe('3');
    expect(screen.getByTestId('tray-rssi').textContent).toBe('-54 dBm');
    expect(screen.queryByTestId('tray-vpn-button')).toBeNull();
    expect(screen.getByTestId('tray-avatar').textContent).toBe('U');
    expect(screen.getByTestId('tray-avatar').querySelector('[title="User"]')).not.toBeNull();
    await act(async () => shell.deliver('signal-update', { rssi: -77, bssid: connected.bssid, ssid: 'TivoranLab', timestamp: 1 }));
    expect(screen.getByTestId('tray-rssi').textContent).toBe('-77 dBm');
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(screen.getByTestId('tray-signal-line').getAttribute('d')).toMatch(/^M/);
    // The next read puts the snapshot's RSSI back.
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(screen.getByTestId('tray-rssi').textContent).toBe('-54 dBm');
  });

  it('sends the navigation, exit and VPN requests; a connecting VPN is orange and disabled', async () => {
    const consoles = [{ invitationSecret: 's1', name: 'Home console', wayspan: 'console.wayspan.supported', source: 'console.source.invitation', owner: false }];
    store = JSON.stringify({
      theme: 'light',
      appState: online,
      connectedWifi: connected,
      wayspanConsoles: consoles,
      wayspanConnectionStatus: { invitationSecret: 's1', state: 'connection.state.established', statistics: { rx: 0, tx: 0 }, stateChangedAt: 1 },
    });
    popup();
    await act(() => vi.advanceTimersByTimeAsync(10));
    const vpn = screen.getByTestId('tray-vpn-button') as HTMLButtonElement;
    expect(vpn.disabled).toBe(true);
    expect(vpn.textContent).toBe('Home console');
    for (const page of ['speed', 'lan', 'settings']) fireEvent.click(document.querySelector(`[data-testid="tray-navigation"] [data-page="${page}"]`)!);
    fireEvent.click(screen.getByTestId('tray-exit'));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(shell.emitted('page-change')).toEqual(['speed', 'lan', 'settings']);
    expect(shell.emitted('app-close-requested')).toEqual(['']);

    store = store.replace('"rx":0', '"rx":10');
    await act(() => vi.advanceTimersByTimeAsync(2000));
    fireEvent.click(screen.getByTestId('tray-vpn-button'));
    fireEvent.click(screen.getByTestId('tray-vpn-button'));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(shell.emitted('connection')).toEqual(['', '']);
  });

  it('shows the error view for each state the main window reports', async () => {
    for (const [flags, text] of [
      [{ appState: { isOnline: false, isServiceOnline: true } }, 'No internet connection'],
      [{ isWifiOff: true }, 'No Wi-Fi Connected'],
      [{ noLocationPermissions: true }, 'No location permission'],
      [{ isWifiDisconnected: true }, 'No internet connection'],
    ] as const) {
      store = JSON.stringify({ ...{ appState: online }, ...flags });
      popup();
      await act(() => vi.advanceTimersByTimeAsync(10));
      expect(screen.getByTestId('tray-error').textContent, text).toContain(text);
      expect(screen.getByTestId('tray-navigation')).toBeTruthy();
      cleanup();
    }
  });
});

// The shell pushes the pop-up inside the screen's edge; the arrow still points at the icon.
describe('arrowPlace', () => {
  it.each([
    [undefined, { left: 'calc(50% - 12px)' }],
    [215, { left: '202px', corner: undefined }],
    [418, { left: '405px', corner: 'right' }],
    [9999, { left: '405px', corner: 'right' }],
    [3, { left: '-1px', corner: 'left' }],
    [Number.NaN, { left: 'calc(50% - 12px)' }],
  ])('icon centre %s in a 430 px window: %j', (iconX, want) => {
    expect(arrowPlace(iconX, 430)).toEqual(want);
  });
});
