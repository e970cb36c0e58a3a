import { describe, expect, it, vi } from 'vitest';
import { createApiClient, type Result } from '../api/client';
import { reducer, type Action } from '../store/reducer';
import { initialState, type State } from '../store/state';
import type { Interface, Network, VarnoData } from './records';
import {
  addInterfaceDataToNetwork,
  applyWifiStatus,
  classifyWifiError,
  enrichInterfaceWithConnectedWifi,
  getAdvancedNetwork,
  getConnectedNetworkSignal,
  getWindowsNetworks,
  runNetworkScan,
  saveVarnoData,
  scanEmptyResponse,
  type WifiDeps,
} from './wifiData';

// Shell commands and service routes answered by the test; posted bodies are kept.
function deps(shell: Record<string, unknown>, service: Record<string, Result>) {
  const posted: Array<[string, unknown]> = [];
  const lines: string[] = [];
  const d: WifiDeps = {
    invoke: vi.fn(async (command: string) => {
      const v = shell[command];
      if (v instanceof Error) throw v.message;
      return v as never;
    }),
    api: (url) => ({
      get: async () => service[url] as never,
      post: async (body) => {
        posted.push([url, body]);
        return service[url] as never;
      },
    }),
    log: { info: (t) => lines.push(t), error: (t) => lines.push(t) },
  };
  return { d, posted, lines };
}

const rows = JSON.stringify([{ ssid: 'lab', bss_id: 'AA:BB', rssi: -50, information_frame: [0, 3] }]);
const wifi = (over: Partial<Network>): Network => ({ ssid: 'lab', bssid: 'AA:BB:CC:00:00:01', rssi: -50, ...over });

describe('runNetworkScan', () => {
  it.each([
    // The shell's own texts for each Windows code it names, and for any other code.
    ['listing refused, 0x80070005', new Error('ERROR_LOCATION_PERMISSIONS'), undefined, 'locationPermissions', 'noPermissions', false],
    ['scan refused, radio off 0x80342002', new Error('ERROR_WIFI_OFF'), undefined, 'wifiOff', 'wifiOff', false],
    ['scan refused, radio off 0x80342004', new Error('ERROR_WIFI_OFF'), undefined, 'wifiOff', 'wifiOff', false],
    ['no WLAN adapter', new Error('NO_WIFI_INTERFACES'), undefined, 'wifiOff', 'wifiOff', false],
    ['listing fails with another code', new Error('Failed to query system interfaces: Win32Error(5)'), { data: { wifis: [], channelHealth: {} } }, undefined, 'ok', true],
    ['scan fails with another code', new Error("Failed to scan networks on interface 'Lab WLAN': Win32Error(1062)"), { data: { wifis: [], channelHealth: {} } }, undefined, 'ok', true],
    ['the blocking task ends abnormally', new Error('Task join error: panicked'), { data: { wifis: [], channelHealth: {} } }, undefined, 'ok', true],
    ['networks, none connected', rows, { data: { wifis: [wifi({})], channelHealth: {} } }, 'wifiIsntConnected', 'disconnected', true],
    ['connected', rows, { data: { wifis: [wifi({ isConnected: true })], channelHealth: {} } }, undefined, 'ok', true],
    ['in range of nothing', '[]', { data: { wifis: [], channelHealth: {} } }, undefined, 'ok', true],
    ['service says wifiOff', rows, { error: 'Cant Scan WiFi:  wifiOff\n' }, 'wifiOff', 'wifiOff', true],
    ['service down', rows, { error: 'connection refused' }, 'connection refused', 'ok', true],
  ] as const)('%s', async (_, shellAnswer, serviceAnswer, error, status, sent) => {
    const { d, posted } = deps({ get_windows_networks: shellAnswer }, { 'wifi/scan': serviceAnswer as Result });
    const r = await runNetworkScan(d);
    expect(r.error).toBe(error);
    expect(classifyWifiError(r.error)).toBe(status);
    expect(posted.length).toBe(sent ? 1 : 0);
  });

  it('sends the rows unchanged, or none after an unknown shell failure', async () => {
    const ok = deps({ get_windows_networks: rows }, { 'wifi/scan': { data: { wifis: [], channelHealth: {} } } });
    await runNetworkScan(ok.d);
    expect(ok.posted).toEqual([['wifi/scan', { windows: JSON.parse(rows), darwin: [] }]]);
    const odd = deps({ get_windows_networks: new Error('Win32Error(87)') }, { 'wifi/scan': { data: { wifis: [], channelHealth: {} } } });
    expect((await runNetworkScan(odd.d)).error).toBeUndefined();
    expect(odd.posted).toEqual([['wifi/scan', { windows: [], darwin: [] }]]);
    expect(odd.lines).toContain('Error while getting windows networks from win32 API: Win32Error(87)');
  });

  it('takes a malformed answer for a failed scan without data, and never shares the empty record', async () => {
    const rowsOf = (wifis: unknown) => ({ wifis, channelHealth: {} });
    for (const data of [null, 'x', [], { wifis: 'no' }, {}, { wifis: [] }, rowsOf([null]), rowsOf([wifi({}), 7]), rowsOf([[1]])]) {
      const { d, lines } = deps({ get_windows_networks: rows }, { 'wifi/scan': { data } as Result });
      expect(await runNetworkScan(d)).toEqual({ error: 'malformed scan answer' });
      expect(lines).toEqual(['Error while scanning networks: malformed scan answer']);
    }
    const a = scanEmptyResponse('wifiOff');
    a.data!.wifis.push(wifi({}));
    expect(scanEmptyResponse().data!.wifis).toEqual([]);
  });
});

describe('connected network and interfaces', () => {
  const wlan: Interface = {
    id: 'w',
    name: '',
    default: false,
    address: ['198.18.1.10'],
    rxRateBps: 9,
    txRateBps: 8,
    defaultGwMaybe: '198.18.1.1',
    wireless: { ssid: '', bssid: 'aa:bb:cc:00:00:01', signal: -61, frequency: 5000, channel: 36, channelWidth: 80, version: 6, mcs: 9, nss: 2 },
  };

  it('fills the empty members of the matching interface only', () => {
    const network = wifi({ channel: 36, channelBand: 5000, wifiType: 6 });
    expect(enrichInterfaceWithConnectedWifi(wlan, network)).toMatchObject({ name: 'lab', wireless: { ssid: 'lab', bssid: 'aa:bb:cc:00:00:01', signal: -61 } });
    // Another BSSID is another access point, even with the same SSID.
    const other = { ...wlan, wireless: { ...wlan.wireless, ssid: 'lab', bssid: 'AA:BB:CC:00:00:02' } };
    expect(enrichInterfaceWithConnectedWifi(other, network)).toBe(other);
    const wired: Interface = { id: 'e', wireless: { ssid: '', bssid: '', channel: 0 } };
    expect(enrichInterfaceWithConnectedWifi(wired, network)).toBe(wired);
  });

  it('completes the network from the WLAN interface, the default one first', () => {
    const network = wifi({ rssi: -70, channel: 1, mcsInfo: { ss: 1, mcsIndex: 3, speedCapabilities: 600 } });
    expect(addInterfaceDataToNetwork(network, [{ id: 'e', default: true, wireless: { channel: 0 } }])).toBe(network);
    expect(addInterfaceDataToNetwork(network, null)).toBe(network);
    const out = addInterfaceDataToNetwork(network, [{ id: 'e', default: true, wireless: { channel: 0 } }, wlan]);
    expect(out).toMatchObject({
      rssi: -61,
      bssid: 'AA:BB:CC:00:00:01',
      channel: 36,
      channelWidth: 80,
      channelBand: 5000,
      wifiType: 6,
      rxRateBps: 9,
      txRateBps: 8,
      defaultGwMaybe: '198.18.1.1',
      address: ['198.18.1.10'],
      mcsInfo: { ss: 2, mcsIndex: 9, speedCapabilities: 600 },
    });
  });
});

describe('getConnectedNetworkSignal', () => {
  const signalRows = JSON.stringify([{ ssid: 'lab', bssid: 'AA:BB:CC:00:00:02', rssi: -71 }]);
  it.each([
    ['same access point in lower case', '{"ssid":"lab","bssid":"aa:bb:cc:00:00:01","rssi":-55,"signal_quality":90}', signalRows, { rssi: -55 }],
    ['a roam', '{"ssid":"lab","bssid":"aa:bb:cc:00:00:02","rssi":-58,"signal_quality":84}', signalRows, { rssi: -58, roamedBssid: 'AA:BB:CC:00:00:02' }],
    ['nothing connected: the rows, never a roam', '{}', JSON.stringify([{ bssid: 'AA:BB:CC:00:00:01', rssi: -66 }]), { rssi: -66 }],
    ['not connected and not in the rows', '{}', signalRows, { rssi: undefined }],
    ['both commands failing', new Error('Win32Error(1062)'), new Error('Win32Error(1062)'), { rssi: undefined }],
    ['texts that are not JSON', 'garbage', 'garbage', { rssi: undefined }],
  ])('%s', async (_, connected, fallback, out) => {
    const { d } = deps({ get_windows_connected_signal: connected, get_windows_networks_signal: fallback }, {});
    expect(await getConnectedNetworkSignal('AA:BB:CC:00:00:01', d)).toEqual(out);
  });
});

// The service as the real API client meets it: a status and a body.
function serviceDeps(shellRows: string, status: number, body: string) {
  const lines: string[] = [];
  const client = createApiClient({
    fetch: async () => ({ status, statusText: '', url: '', headers: [], body: new TextEncoder().encode(body) }),
    invoke: async <T,>() => 'tok' as T,
    console: { info: () => {}, error: () => {} },
  });
  const d: WifiDeps = {
    invoke: async <T,>(command: string) => (command === 'get_windows_networks' ? shellRows : '[]') as T,
    api: (url) => client.api(url),
    log: { info: (t) => lines.push(t), error: (t) => lines.push(t) },
  };
  return { d, lines };
}

describe('Wi-Fi flags from the service side', () => {
  const flags = (s: State) => [s.noLocationPermissions, s.isWifiOff, s.isWifiDisconnected];

  it.each([
    ['400 of a failed netsh run', 400, '{"error":"Cant Scan WiFi:  exit status 1\\n"}', 'Cant Scan WiFi:  exit status 1\n'],
    ['500 without an error member', 500, '{"data":"boom"}', '500: boom'],
    ['rows that are not records', 200, '{"wifis":[{"ssid":"lab","isConnected":true},null],"channelHealth":{}}', 'malformed scan answer'],
    ['no row list', 200, '{"channelHealth":{}}', 'malformed scan answer'],
    ['a body that is not JSON', 200, '<html>', expect.stringMatching(/JSON/)],
  ])('%s clears the flags and brings no data', async (_, status, body, error) => {
    const { d } = serviceDeps(rows, status, body);
    const scan = await runNetworkScan(d);
    expect(scan).toEqual({ error });
    // Whatever failed before (here the radio) is over; the networks shown stay.
    let state: State = { ...initialState(), isWifiOff: true, connectedWifi: wifi({ isConnected: true }), channelHealth: { '2400': {} } };
    const before = state;
    applyWifiStatus((a: Action) => (state = reducer(state, a)), classifyWifiError(scan.error));
    expect(flags(state)).toEqual([false, false, false]);
    expect(state.connectedWifi).toBe(before.connectedWifi);
    expect(state.channelHealth).toBe(before.channelHealth);
  });

  it('a wifiOff cause from the service is the radio off, without data of the service', async () => {
    const { d } = serviceDeps(rows, 400, '{"error":"Cant Scan WiFi:  wifiOff\\n"}');
    const scan = await runNetworkScan(d);
    expect(scan).toEqual(scanEmptyResponse('wifiOff'));
    let state = initialState();
    applyWifiStatus((a: Action) => (state = reducer(state, a)), classifyWifiError(scan.error));
    expect(flags(state)).toEqual([false, true, false]);
  });

  it('one status replaces all three flags', () => {
    let state = initialState();
    const dispatch = (a: Action) => (state = reducer(state, a));
    for (const [status, want] of [
      ['noPermissions', [true, false, false]],
      ['disconnected', [false, false, true]],
      ['wifiOff', [false, true, false]],
      ['ok', [false, false, false]],
    ] as const) {
      applyWifiStatus(dispatch, status);
      expect(flags(state)).toEqual(want);
    }
  });

  it('classifies exact texts only', () => {
    expect(classifyWifiError({ error: 'wifiIsntConnected' })).toBe('disconnected');
    expect(classifyWifiError(' wifiOff')).toBe('ok');
    expect(classifyWifiError(undefined)).toBe('ok');
  });
});

describe('rows of one SSID', () => {
  const many = JSON.stringify([
    { ssid: ' lab ', bss_id: '1', rssi: -40, information_frame: [] },
    { ssid: null, bss_id: '2', rssi: -60, information_frame: [] },
    { ssid: 'lab 2', bss_id: '3', rssi: -70, information_frame: [] },
  ]);
  it.each([
    ['lab', ['1']],
    ['', ['1', '2', '3']],
    [undefined, ['1', '2', '3']],
    ['Lab', []],
  ])('%j', async (ssid, bssids) => {
    const { d } = deps({ get_windows_networks: many }, {});
    const got = await getWindowsNetworks(ssid, d);
    expect('rows' in got && got.rows.map((r) => (r as { bss_id: string }).bss_id)).toEqual(bssids);
  });
});

describe('getAdvancedNetwork', () => {
  const ifc: Interface = { id: 'w', address: ['198.18.1.10'], address6: null, defaultGwMaybe: '198.18.1.1', rxRateBps: 0, txRateBps: 700, wireless: { signal: 0 } };
  const body = { windows: [], darwin: [] };
  it.each([
    ['the service says not connected', { error: 'Cant get connected interface topology:  wifiIsntConnected\n' }, ifc, { error: 'wifiIsntConnected' }],
    ['another cause', { error: 'Cant get connected interface topology:  exit status 1\n' }, ifc, { error: 'Error getting advanced network' }],
    ['an error without a cause', { error: 'connection refused' }, ifc, { error: 'Error getting advanced network' }],
    ['channel 0 without an error', { data: wifi({ channel: 0 }) }, ifc, { error: 'Error getting advanced network' }],
    ['no interface', { data: wifi({ channel: 6 }) }, undefined, { error: 'Error getting advanced network' }],
  ] as const)('%s', async (_, answer, i, want) => {
    const { d } = deps({}, { 'networking/connectedInterface/topology': answer as Result });
    expect(await getAdvancedNetwork(body, i as Interface | undefined, d)).toEqual(want);
  });

  it('completes the network from the interface, zeros of the interface giving way', async () => {
    const answer = { data: { ...wifi({ channel: 6, rssi: -58 }), rxRateBps: 100, txRateBps: 200, topology: [wifi({ bssid: 'X' })], address: null } };
    const { d, posted } = deps({}, { 'networking/connectedInterface/topology': answer as Result });
    const got = await getAdvancedNetwork(body, ifc, d);
    expect(posted).toEqual([['networking/connectedInterface/topology', body]]);
    expect(got.network).toMatchObject({ rssi: -58, rxRateBps: 100, txRateBps: 700, address: ['198.18.1.10'], defaultGwMaybe: '198.18.1.1', topology: [{ bssid: 'X' }] });
    const strong = await getAdvancedNetwork(body, { ...ifc, wireless: { signal: -44 } }, d);
    expect(strong.network?.rssi).toBe(-44);
  });
});

describe('saveVarnoData', () => {
  it('keeps the first console record of a BSSID and resolves the picture of a new one', async () => {
    const stored: Record<string, VarnoData> = { A: { model: 'UX', name: 'old', iconPath: 'asset://a' } };
    const networks: Network[] = [
      wifi({ bssid: 'A', varnoData: { model: 'U7', name: 'new', icon_device_zemradb_id: '9' } }),
      wifi({ bssid: 'B', varnoData: { icon_device_zemradb_id: '7', name: 'hall' } }),
      wifi({ bssid: 'C', varnoData: { name: 'no model, no picture' } }),
      wifi({ bssid: '', varnoData: { model: 'U6' } }),
      wifi({ bssid: 'D', varnoData: { model: 'U6' } }),
    ];
    const saves: Array<Record<string, VarnoData>> = [];
    const iconPath = vi.fn(async (id: string) => {
      if (id === '') throw new Error('no id');
      return `asset://${id}`;
    });
    await saveVarnoData(networks, (m) => saves.push(m), stored, iconPath);
    expect(saves).toEqual([stored]);
    expect(saves[0]).toBe(stored);
    expect(networks[0].varnoData).toBe(stored.A);
    expect(stored.B).toEqual({ icon_device_zemradb_id: '7', name: 'hall', iconPath: 'asset://7' });
    expect(networks[1].varnoData).toBe(stored.B);
    expect(stored.C).toBeUndefined();
    expect(stored.D).toEqual({ model: 'U6', iconPath: '' });
    expect(Object.keys(stored)).toEqual(['A', 'B', 'D']);
  });
});
