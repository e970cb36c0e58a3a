import { describe, expect, it } from 'vitest';
import { makeTranslate } from '../i18n';
import { colorsOf } from '../kit';
import {
  channelsComparator,
  formatHiddenLabel,
  getLatencyExperienceColor,
  getWiFiExperiencePercentageColor,
  getWifiChannelExperienceSignalColor,
  getWifiExperienceSignalColor,
  getWifiExperienceSignalName,
  hashCode,
  networkColor,
  ssidComparator,
  varnoKbpsToBps,
  wifiFreqToUserReadable,
} from './rules';

const english = makeTranslate(null);
const german = makeTranslate({ HIDDEN_SSID: 'Verborgene SSID', '5GHz': '5-GHz' });

describe('colour and quality rules', () => {
  // [rule, input, expected]: each threshold from both sides, and a value that is no number.
  const cases: Array<[string, unknown, string, (v: never) => string]> = [
    ['signal colour', -75, 'success', getWifiExperienceSignalColor],
    ['signal colour', -75.5, 'warning', getWifiExperienceSignalColor],
    ['signal colour', -80, 'warning', getWifiExperienceSignalColor],
    ['signal colour', -80.5, 'danger', getWifiExperienceSignalColor],
    ['signal colour', Number.NaN, 'danger', getWifiExperienceSignalColor],
    ['percentage colour', 49, 'danger', getWiFiExperiencePercentageColor],
    ['percentage colour', 50, 'warning', getWiFiExperiencePercentageColor],
    ['percentage colour', 79.9, 'warning', getWiFiExperiencePercentageColor],
    ['percentage colour', 80, 'success', getWiFiExperiencePercentageColor],
    ['percentage colour', Number.NaN, 'success', getWiFiExperiencePercentageColor],
    ['signal name', -65, 'excellent', getWifiExperienceSignalName],
    ['signal name', -65.1, 'good', getWifiExperienceSignalName],
    ['signal name', -75, 'good', getWifiExperienceSignalName],
    ['signal name', -75.1, 'poor', getWifiExperienceSignalName],
    ['signal name', Number.NaN, 'poor', getWifiExperienceSignalName],
    ['latency colour', 49, 'success', getLatencyExperienceColor],
    ['latency colour', 50, 'warning', getLatencyExperienceColor],
    ['latency colour', 100, 'warning', getLatencyExperienceColor],
    ['latency colour', 101, 'danger', getLatencyExperienceColor],
    ['latency colour', Number.NaN, 'danger', getLatencyExperienceColor],
    ['channel colour', 'excellent', 'success', getWifiChannelExperienceSignalColor],
    ['channel colour', 'good', 'warning', getWifiChannelExperienceSignalColor],
    ['channel colour', 'fair', 'warning', getWifiChannelExperienceSignalColor],
    ['channel colour', 'poor', 'danger', getWifiChannelExperienceSignalColor],
    ['channel colour', 'Excellent', 'danger', getWifiChannelExperienceSignalColor],
    ['channel colour', undefined, 'danger', getWifiChannelExperienceSignalColor],
  ];
  it.each(cases)('%s of %s is %s', (_, input, want, rule) => expect(rule(input as never)).toBe(want));
});

describe('network colour', () => {
  it('hashes without cutting the accumulator to 32 bits', () => {
    expect(hashCode('')).toBe(0);
    expect(hashCode('abc')).toBe(96354);
    // Long enough to leave the 32-bit range: the result is no longer a 32-bit integer.
    const long = 'AA:BB:CC:DD:EE:FF'.repeat(3);
    expect(Math.abs(hashCode(long))).toBeGreaterThan(2 ** 31);
    expect(Number.isSafeInteger(hashCode(long))).toBe(true);
  });

  it('gives the connected network the motif blue and the others a hue of their own, negative ones kept', () => {
    const colors = colorsOf('dark');
    expect(networkColor('abc', true, colors)).toBe(colors.uBlue06);
    expect(networkColor('abc', false, colors)).toBe('hsl(234, 100%, 80%)');
    const negative = ['lab', 'x', 'Hidden SSID 1', 'AA:BB:CC:00:00:01', 'zz'].find((s) => hashCode(s) % 360 < 0)!;
    expect(negative).toBeDefined();
    expect(networkColor(negative, false, colors)).toBe(`hsl(${hashCode(negative) % 360}, 100%, 80%)`);
    expect(networkColor(negative, false, colors)).toMatch(/^hsl\(-\d+, 100%, 80%\)$/);
  });
});

describe('hidden networks, sorting and band names', () => {
  it.each([
    ['Hidden SSID 3', english, 'Hidden SSID 3'],
    ['Hidden SSID 3', german, 'Verborgene SSID 3'],
    ['Hidden SSID', german, 'Verborgene SSID'],
    ['lab', german, 'lab'],
    ['', english, ''],
  ])('label of %j', (ssid, t, want) => expect(formatHiddenLabel(ssid, t)).toBe(want));

  it('sorts hidden networks after the named ones, missing values among the named', () => {
    expect(['b', 'Hidden SSID 1', 'a'].sort(ssidComparator)).toEqual(['a', 'b', 'Hidden SSID 1']);
    expect(['Hidden SSID 2', 'Hidden SSID 10', 'Zeta', 'alpha'].sort(ssidComparator)).toEqual(['alpha', 'Zeta', 'Hidden SSID 10', 'Hidden SSID 2']);
    expect(ssidComparator(undefined, 'Hidden SSID 1')).toBeLessThan(0);
    expect(ssidComparator(undefined, 'a')).toBe(0);
    expect(ssidComparator('Hidden SSID 1', null)).toBeGreaterThan(0);
  });

  it.each([
    [[36, 40], [6], 30],
    [[11, 1], [6, 2], -1],
    [undefined, [6], 0],
    [[6], null, 0],
  ])('channels %j against %j', (a, b, want) => expect(channelsComparator(a, b)).toBe(want));

  it.each([
    ['2.4g', english, '2.4 GHz'],
    ['2.4G', english, '2.4 GHz'],
    ['2400', english, '2.4 GHz'],
    [2400, english, '2.4 GHz'],
    ['5G', german, '5-GHz'],
    ['5000', english, '5 GHz'],
    ['6g', english, '6 GHz'],
    [6000, english, '6 GHz'],
    ['60', english, '-'],
    ['', english, '-'],
    [undefined, english, '-'],
  ])('band %j', (band, t, want) => expect(wifiFreqToUserReadable(band, t)).toBe(want));

  it('turns console kbit/s into bytes per second', () => {
    expect(varnoKbpsToBps(8)).toBe(1000);
    expect(varnoKbpsToBps(866_700)).toBe(108_337_500);
  });
});
