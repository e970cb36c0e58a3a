import { describe, expect, it, vi } from 'vitest';
import type { Result } from '../api/client';
import type { Interface, Network } from './records';
import {
  addInterfaceDataToNetwork,
  classifyWifiError,
  enrichInterfaceWithConnectedWifi,
  getConnectedNetworkSignal,
  getWifiExperienceSignalColor,
  runNetworkScan,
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
    ['location refused', new Error('ERROR_LOCATION_PERMISSIONS (5)'), undefined, 'locationPermissions', 'noPermissions', false],
    ['radio off', new Error('ERROR_WIFI_OFF'), undefined, 'wifiOff', 'wifiOff', false],
    ['no interface', new Error('NO_WIFI_INTERFACES'), undefined, 'wifiOff', 'wifiOff', false],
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

  it('takes a malformed answer for an empty scan, and never shares the empty record', async () => {
    for (const data of [null, 'x', { wifis: 'no' }, {}]) {
      const { d, lines } = deps({ get_windows_networks: rows }, { 'wifi/scan': { data } as Result });
      expect(await runNetworkScan(d)).toEqual(scanEmptyResponse());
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

describe('signal colour', () => {
  it.each([
    [-75, 'success'],
    [-75.5, 'warning'],
    [-80, 'warning'],
    [-80.5, 'danger'],
    [Number.NaN, 'danger'],
  ])('%d dBm is %s', (dbm, color) => expect(getWifiExperienceSignalColor(dbm)).toBe(color));
});
