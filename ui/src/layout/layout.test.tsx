// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { log, type Result } from '../api/client';
import { UiThemeProvider } from '../entry/UiThemeProvider';
import { LocalizationProvider } from '../i18n';
import { ToastProvider } from '../kit';
import { Store, useStore } from '../store/Store';
import type { State } from '../store/state';
import { installFakeShell, type FakeShell } from '../testing/fakeShell';
import type { Interface } from '../wifi/records';
import { probeOnce } from './AppState';
import { cleanExit } from './cleanExit';
import { didWifiInterfaceChange, interfaceChanges } from './interfaceWatcher';
import { Layout } from './Layout';
import { abortableSleep, resetClearDaemonPasswordForTests, type LayoutDeps } from './startup';
import { updateSignalDataForTray } from './trayFeed';
import { useInterval } from './useInterval';

type Route = (body: unknown) => Result | Promise<Result>;

// The service as routes answered by the test, every request kept in order; the shell's
// commands through the fake bridge.
function fakeDeps(routes: Record<string, Route>, shell: () => FakeShell | undefined = () => undefined) {
  const requests: string[] = [];
  const lines: string[] = [];
  const deps: LayoutDeps = {
    api: (url) => {
      const call = async (method: string, body?: unknown) => {
        requests.push(`${method} ${url}`);
        const route = routes[url];
        return (route ? await route(body) : { error: '404: undefined' }) as never;
      };
      return { get: () => call('GET'), post: (body) => call('POST', body) };
    },
    invoke: (command, args) => window.__TIVORAN_IPC__!.invoke(command, args),
    log: { info: (t) => lines.push(t), error: (t) => lines.push(t) },
    sleep: abortableSleep,
  };
  void shell;
  return { deps, requests, lines };
}

let latestState: State;
function StateProbe() {
  [latestState] = useStore();
  return null;
}

function mountLayout(deps: LayoutDeps, trayVisible = false) {
  const feed = { isTrayVisible: async () => trayVisible, emitSignal: vi.fn(async () => {}) };
  const view = render(
    <LocalizationProvider>
      <Store>
        <UiThemeProvider>
          <ToastProvider>
            <Layout openReportModal={() => {}} deps={deps} trayFeed={feed} />
            <StateProbe />
          </ToastProvider>
        </UiThemeProvider>
      </Store>
    </LocalizationProvider>,
  );
  return { view, feed };
}

const interfaces: Interface[] = [
  { id: 'eth', name: 'Ethernet', default: true, address: ['198.18.0.10'], wireless: { ssid: '', bssid: '', channel: 0 } },
  { id: 'wlan', name: 'Wi-Fi', address: ['198.18.1.10'], wireless: { ssid: 'lab', bssid: 'AA:BB:CC:00:00:01', channel: 36, frequency: 5000 } },
];
const scan = { data: { wifis: [{ ssid: 'lab', bssid: 'AA:BB:CC:00:00:01', rssi: -50, isConnected: true, channel: 36 }], channelHealth: { '5000': {} } } };

beforeEach(() => {
  localStorage.clear();
  resetClearDaemonPasswordForTests();
  vi.spyOn(log, 'info').mockImplementation(() => {});
  vi.spyOn(log, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('useInterval', () => {
  function Job({ job, delay, tick = true }: { job: () => unknown; delay: number | null; tick?: boolean }) {
    useInterval(job, delay, tick);
    return null;
  }

  it('runs at once, then every period, never overlapping, and goes on after a failure', async () => {
    vi.useFakeTimers();
    let release: () => void = () => {};
    let runs = 0;
    const job = vi.fn(() => {
      runs++;
      if (runs === 2) throw new Error('boom');
      if (runs === 3) return new Promise<void>((r) => (release = r));
    });
    const view = render(<Job job={job} delay={1000} />);
    expect(job).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(log.error).toHaveBeenCalledWith('Error running useInterval: boom');
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(job).toHaveBeenCalledTimes(3);
    // The third run is slow: the ticks meanwhile are skipped.
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(job).toHaveBeenCalledTimes(3);
    release();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(job).toHaveBeenCalledTimes(4);
    // A new period restarts with a run at once; no period stops it; so does unmounting.
    view.rerender(<Job job={job} delay={500} />);
    expect(job).toHaveBeenCalledTimes(5);
    view.rerender(<Job job={job} delay={null} />);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(job).toHaveBeenCalledTimes(5);
    view.rerender(<Job job={job} delay={500} tick={false} />);
    view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(job).toHaveBeenCalledTimes(5);
  });
});

describe('service and internet probe', () => {
  // Each step: service answers?, check_connectivity (true, false, or a failing command).
  it('goes offline after three failed checks, back at the first success; a failing check never counts', async () => {
    const memory = { strikes: 0 };
    const seen: Array<[boolean, boolean]> = [];
    const errors: string[] = [];
    let service: Result = { data: {} };
    let check: boolean | Error = false;
    installFakeShell((command) => (command === 'check_connectivity' ? check : null));
    const { deps, lines } = fakeDeps({ 'wayspan/connection/status': () => service });
    const dispatch = (a: { type: string; payload?: unknown }) => {
      if (a.type === 'appState') {
        const p = a.payload as { isOnline: boolean; isServiceOnline: boolean };
        seen.push([p.isServiceOnline, p.isOnline]);
      }
      if (a.type === 'errorGlobal') errors.push((a.payload as { type: string }).type);
    };
    for (const step of [false, false, new Error('no runtime'), false, false, true] as const) {
      check = step;
      await probeOnce(deps, { dispatch }, memory);
    }
    service = { error: 'connection refused' };
    await probeOnce(deps, { dispatch }, memory);
    expect(seen).toEqual([
      [true, true],
      [true, true],
      [true, true],
      [true, true],
      [true, true],
      [true, true],
      [false, true],
    ]);
    check = false;
    for (let i = 0; i < 4; i++) await probeOnce(deps, { dispatch }, memory);
    expect(seen.slice(-4).map(([, online]) => online)).toEqual([true, true, false, false]);
    check = true;
    await probeOnce(deps, { dispatch }, memory);
    expect(seen[seen.length - 1]).toEqual([false, true]);
    expect(lines).toContain('AppState connectivity probe error: no runtime');
    expect(lines).toContain('AppState connectivity probe failed (strike 3/3): tcp8.8.8.8:53=false');
    expect(lines.filter((l) => l.startsWith('AppState going OFFLINE after 3'))).toHaveLength(1);
    expect(lines).toContain('AppState back ONLINE (tcp8.8.8.8:53=true)');
    // Unavailable at every probe while the service fails; offline once, when it went offline.
    expect(errors.filter((e) => e === 'offline')).toHaveLength(1);
    expect(errors.filter((e) => e === 'unavailable')).toHaveLength(6);
  });
});

describe('interface changes', () => {
  it('marks new, changed and removed interfaces; the Wi-Fi one asks for a rescan', () => {
    let changes = interfaceChanges(interfaces, {});
    expect(changes.marked).toEqual(['eth', 'wlan']);
    expect(changes.lines[0]).toBe("Clearing discovered devices on ifc eth, changed from '' to 'Ethernet,198.18.0.10'");
    const saved = changes.fingerprints;
    expect(interfaceChanges(interfaces, saved).marked).toEqual([]);
    const moved = [interfaces[0], { ...interfaces[1], address: ['198.18.1.10', '198.18.1.11'] }];
    changes = interfaceChanges(moved, saved);
    expect(changes.marked).toEqual(['wlan']);
    expect(didWifiInterfaceChange(changes.marked, moved)).toBe(true);
    changes = interfaceChanges([{ ...interfaces[0], address: null }, interfaces[1]], saved);
    expect(changes.marked).toEqual(['eth']);
    expect(didWifiInterfaceChange(changes.marked, interfaces)).toBe(false);
    changes = interfaceChanges([interfaces[1]], saved);
    expect(changes.lines).toEqual(['Interface eth removed, clearing devices']);
    expect(didWifiInterfaceChange(changes.marked, [interfaces[1]])).toBe(true);
  });
});

describe('Layout', () => {
  function shellFor(over: Record<string, unknown> = {}) {
    return installFakeShell((command) => {
      if (command in over) return over[command];
      if (command === 'has_wlan_interface') return true;
      if (command === 'get_windows_networks') return '[]';
      if (command === 'check_connectivity') return true;
      if (command === 'plugin:websocket|connect') return new Error('not in this test');
      return null;
    });
  }

  it('starts up in order: password, interfaces (retried), then the first scan and the discovery (retried)', async () => {
    vi.useFakeTimers();
    const shell = shellFor();
    let ifcFailures = 2;
    let discoveryFailures = 1;
    const { deps, requests } = fakeDeps({
      'secrets/update': () => ({ data: { ok: true } }),
      'networking/interfaces': () => (ifcFailures-- > 0 ? { error: 'refused' } : { data: interfaces }),
      'wifi/scan': () => scan,
      'discovery/start': () => (discoveryFailures-- > 0 ? { error: 'not implemented' } : { data: { result: 'ok' } }),
      'wayspan/connection/status': () => ({ data: {} }),
      'networking/hostname': () => ({ data: { hostname: 'pc' } }),
    });
    mountLayout(deps);
    await act(() => vi.advanceTimersByTimeAsync(3000));
    const first = (r: string) => requests.indexOf(r);
    expect(requests.filter((r) => r === 'POST secrets/update')).toHaveLength(1);
    expect(first('POST secrets/update')).toBeLessThan(first('GET networking/interfaces'));
    expect(requests.filter((r) => r === 'GET networking/interfaces').length).toBeGreaterThanOrEqual(3);
    const lastFailed = 2; // the third interface request is the first answered
    const answered = requests.map((r, i) => [r, i] as const).filter(([r]) => r === 'GET networking/interfaces')[lastFailed][1];
    expect(first('POST wifi/scan')).toBeGreaterThan(answered);
    expect(first('POST discovery/start')).toBeGreaterThan(answered);
    expect(requests.filter((r) => r === 'POST discovery/start').length).toBeGreaterThanOrEqual(2);
    expect(latestState.hostname).toBe('pc');
    expect(latestState.connectedWifi).toMatchObject({ ssid: 'lab' });
    expect((latestState.interfaces as Interface[])[1].name).toBe('Wi-Fi');
    // The first scan wrote the whole state record once, at once.
    const writes = shell.calls.filter(([c]) => c === 'update_store').map(([, a]) => JSON.parse(String(a.newValue)));
    expect(writes[0]).toMatchObject({ acceptTermsAndConditions: null, connectedWifi: { ssid: 'lab' }, devices: {} });
  });

  it('restarts the discovery and rescans when the Wi-Fi interface gains an address', async () => {
    vi.useFakeTimers();
    shellFor();
    let list = interfaces;
    const { deps, requests, lines } = fakeDeps({
      'networking/interfaces': () => ({ data: list }),
      'wifi/scan': () => scan,
      'discovery/start': () => ({ data: { result: 'ok' } }),
      'wayspan/connection/status': () => ({ data: {} }),
    });
    mountLayout(deps);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    const starts = () => requests.filter((r) => r === 'POST discovery/start').length;
    const scans = () => requests.filter((r) => r === 'POST wifi/scan').length;
    const before = [starts(), scans()];
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect([starts(), scans()]).toEqual(before);
    list = [interfaces[0], { ...interfaces[1], address: ['198.18.1.10', '198.18.1.77'] }];
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect([starts(), scans()]).toEqual([before[0] + 1, before[1] + 1]);
    expect(lines).toContain("Clearing discovered devices on ifc wlan, changed from 'Wi-Fi,198.18.1.10' to 'Wi-Fi,198.18.1.10,198.18.1.77'");
    expect(lines).toContain('Wifi interface changed, refreshing connected wifi');
    expect(latestState.devices).toEqual({ eth: [], wlan: [] });
  });

  it('keeps its frame and raises the banner while every route fails or answers garbage', async () => {
    vi.useFakeTimers();
    shellFor({ has_wlan_interface: new Error('gone'), get_windows_networks: 'not json' });
    const bad = () => ({ data: 'garbage' as unknown });
    const { deps } = fakeDeps({
      'networking/interfaces': bad,
      'networking/hostname': bad,
      'wifi/scan': bad,
      'discovery/start': () => ({ error: 'Unexpected token' }),
      'wayspan/connection/status': () => ({ error: 'Unexpected token < in JSON' }),
    });
    mountLayout(deps);
    await act(() => vi.advanceTimersByTimeAsync(6000));
    expect(document.querySelector('#layout[data-ready]')).not.toBeNull();
    expect(document.querySelector('[data-toast-id="unavailable"]')?.textContent).toContain('Tivoran Desktop service is unavailable');
    expect(latestState.interfaces).toBeNull();
    expect(latestState.hostname).toBeUndefined();
    expect(latestState.appState).toEqual({ isServiceOnline: false, isOnline: true });
  });

  it('follows the bar and the pop-up, and never takes the other requests for pages', async () => {
    vi.useFakeTimers();
    const shell = shellFor();
    const { deps } = fakeDeps({ 'wayspan/connection/status': () => ({ data: {} }) });
    mountLayout(deps);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(document.querySelector('#layout')?.getAttribute('data-page')).toBe('scan');
    fireEvent.click(document.querySelector('[data-page="speed"]')!);
    expect(localStorage.getItem('page')).toBe('"speed"');
    for (const payload of ['connection', 'app-close-requested', 'nowhere']) {
      await act(async () => shell.deliver('page-change', payload));
    }
    expect(document.querySelector('#layout')?.getAttribute('data-page')).toBe('speed');
    expect(log.error).toHaveBeenCalledWith('Error handling tray event: no page "nowhere"');
    await act(async () => shell.deliver('page-change', 'lan'));
    expect(document.querySelector('#layout')?.getAttribute('data-page')).toBe('lan');
    expect(shell.calls.filter(([c]) => c.startsWith('plugin:window|') && c !== 'plugin:window|theme').map(([c, a]) => `${c} ${String(a.label)}`)).toEqual([
      'plugin:window|request_user_attention main',
      'plugin:window|unminimize main',
      'plugin:window|show main',
      'plugin:window|set_focus main',
    ]);
    cleanup();
    mountLayout(deps);
    expect(document.querySelector('#layout')?.getAttribute('data-page')).toBe('lan');
    localStorage.setItem('page', '"elsewhere"');
    cleanup();
    mountLayout(deps);
    expect(screen.getByText('No Content')).toBeTruthy();
    expect(document.querySelector('[aria-current="page"]')).toBeNull();
  });
});

describe('clean exit', () => {
  it('exits after the clean-up in its order, or after 5 s when the service hangs', async () => {
    vi.useFakeTimers();
    const exit = vi.fn(async () => {});
    const running = { isRunning: () => true, disconnect: vi.fn(async () => {}) };
    const order: string[] = [];
    const quick = fakeDeps({
      'discovery/stop': () => (order.push('discovery/stop'), { data: {} }),
      'secrets/update': () => (order.push('secrets/update'), { data: {} }),
    });
    running.disconnect.mockImplementation(async () => void order.push('vpn off'));
    await cleanExit('tray', quick.deps, running, exit);
    expect(order).toEqual(['discovery/stop', 'secrets/update', 'vpn off']);
    order.length = 0;
    await cleanExit('window', quick.deps, running, exit);
    expect(order).toEqual(['vpn off', 'secrets/update', 'discovery/stop']);
    expect(exit).toHaveBeenCalledTimes(2);

    const hung = fakeDeps({ 'discovery/stop': () => new Promise<Result>(() => {}) });
    const done = cleanExit('tray', hung.deps, running, exit);
    await vi.advanceTimersByTimeAsync(4999);
    expect(exit).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(exit).toHaveBeenCalledTimes(3);
  });
});

describe('signal feed for the pop-up', () => {
  it('sends the live RSSI only while the pop-up is shown, and follows a roam', async () => {
    let state = { connectedWifi: { ssid: 'lab', bssid: 'AA:BB:CC:00:00:01' } } as unknown as State;
    const dispatch = vi.fn((a: { type: string; payload?: unknown }) => {
      state = { ...state, [a.type]: a.payload };
    });
    const access = { state: () => state, dispatch, setDefaultAdvancedNetwork: () => {} };
    let connected = '{"ssid":"lab","bssid":"AA:BB:CC:00:00:01","rssi":-52,"signal_quality":96}';
    installFakeShell((c) => (c === 'get_windows_connected_signal' ? connected : '[]'));
    const { deps, lines } = fakeDeps({});
    const feed = { isTrayVisible: vi.fn(async () => false), emitSignal: vi.fn(async () => {}) };
    await updateSignalDataForTray(deps, feed, access);
    expect(feed.emitSignal).not.toHaveBeenCalled();
    feed.isTrayVisible.mockRejectedValueOnce('window not found');
    await updateSignalDataForTray(deps, feed, access);
    expect(lines).toContain('Failed to check tray window visibility: window not found');
    feed.isTrayVisible.mockResolvedValue(true);
    await updateSignalDataForTray(deps, feed, access);
    expect(feed.emitSignal).toHaveBeenLastCalledWith(expect.objectContaining({ rssi: -52, bssid: 'AA:BB:CC:00:00:01', ssid: 'lab' }));
    connected = '{"ssid":"lab","bssid":"aa:bb:cc:00:00:02","rssi":-60,"signal_quality":80}';
    await updateSignalDataForTray(deps, feed, access);
    expect(dispatch).toHaveBeenCalledWith({ type: 'connectedWifi', payload: { ssid: 'lab', bssid: 'AA:BB:CC:00:00:02' } });
    expect(feed.emitSignal).toHaveBeenLastCalledWith(expect.objectContaining({ rssi: -60, bssid: 'AA:BB:CC:00:00:02' }));
  });
});
