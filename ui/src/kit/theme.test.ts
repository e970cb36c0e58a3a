import { describe, expect, it } from 'vitest';
import { ByteValue } from './byteValue';
import { darkPalette, lightPalette } from './palette';
import { colorsOf, motifCollection, theme } from './theme';

describe('theme', () => {
  it('each motif has one palette of 114 entries with the same names', () => {
    expect(Object.keys(lightPalette)).toHaveLength(114);
    expect(Object.keys(darkPalette)).toEqual(Object.keys(lightPalette));
  });

  it.each([
    ['text03', 'rgba(0, 0, 0, 0.45)', 'rgba(255, 255, 255, 0.45)'],
    ['uBlue02', 'rgb(204, 226, 255)', 'rgb(184, 203, 230)'],
    ['red01', 'rgb(253, 235, 236)', 'rgb(228, 212, 212)'],
    ['orange05', 'rgb(247, 184, 79)', 'rgb(222, 166, 71)'],
    ['neutral08', 'rgb(131, 134, 145)', 'rgb(186, 187, 191)'],
    ['primary', 'rgb(0, 111, 255)', 'rgb(0, 94, 217)'],
    ['danger', 'rgb(240, 58, 62)', 'rgb(204, 49, 53)'],
    ['desktop-color-neutral-12', 'hsla(214, 8%, 14%, 1)', 'hsla(214, 8%, 98%, 1)'],
    ['desktop-color-text-3', 'hsla(214, 8%, 54%, 1)', 'hsla(214, 8%, 74%, 1)'],
    ['desktop-color-data-up', 'hsla(273, 72%, 61%, 1)', 'hsla(274, 60%, 68%, 1)'],
    ['desktop-color-mainbody-bg', 'hsla(0, 0%, 100%, 1)', 'hsla(214, 8%, 8%, 1)'],
    ['desktop-color-neutral-inverse', 'hsla(0, 0%, 100%, 1)', 'hsla(0, 0%, 100%, 1)'],
    ['desktop-shadow-low', 'rgba(0, 0, 0, 0.15) 0px 4px 12px', 'rgba(0, 0, 0, 0.6) 0px 4px 12px'],
  ])('%s is %s in light and %s in dark', (name, light, dark) => {
    expect(colorsOf('light')[name]).toBe(light);
    expect(colorsOf('dark')[name]).toBe(dark);
  });

  it('files a token under its name less the last motif suffix', () => {
    expect(
      motifCollection({
        'desktop-color-a-light': '1',
        'desktop-color-a-dark': '2',
        'desktop-highlight-dark-light': '3',
        'desktop-plain': '4',
      }),
    ).toEqual({ light: { 'desktop-color-a': '1', 'desktop-highlight-dark': '3' }, dark: { 'desktop-color-a': '2' } });
  });

  it('sizes and spacings step by 4 px; opacity by 0.02', () => {
    expect(theme.sizing['desktop-sizing-base-00']).toBe('0px');
    expect(theme.sizing['desktop-sizing-base-99']).toBe('396px');
    expect(theme.spacing['compact-large']).toBe(20);
    expect(theme.opacity['desktop-a-base-50']).toBe('1');
    expect(theme.opacity['desktop-a-base-07']).toBe('0.14');
  });
});

describe('ByteValue', () => {
  it.each([
    // amount, kind, system, power, text
    [125_000_000, 'bitrate', 'SI', 2, '1000 Mbps'],
    [118_750_000, 'bitrate', 'SI', 2, '950 Mbps'],
    [1_234_567, 'bitrate', 'SI', 2, '9.88 Mbps'],
    [0, 'bitrate', 'SI', 2, '0.00 Mbps'],
    [999, 'bytes', 'SI', undefined, '999 B'],
    [999.6, 'bytes', 'SI', undefined, '1.00 KB'],
    [1_500_000, 'bytes', 'SI', undefined, '1.50 MB'],
    [2048, 'bytes', 'IEC', undefined, '2.00 KiB'],
    [1536, 'bytesPerSecond', 'other', undefined, '1.50 KB/s'],
    [1e15, 'bytes', 'other', undefined, '931323 GB'],
    [125, 'bits', 'SI', undefined, '1.00 Kb'],
    [10, 'frames', 'SI', undefined, '80 bE'],
    [0, 'bytes', 'SI', undefined, '0 B'],
    [-2500, 'bytes', 'SI', undefined, '-2.50 KB'],
    [Number.NaN, 'bytes', 'SI', undefined, ''],
    [Number.POSITIVE_INFINITY, 'bitrate', 'SI', 2, ''],
  ] as const)('%s %s %s power %s reads %j', (amount, kind, system, power, text) => {
    const v = new ByteValue(amount, kind, system, power);
    expect(String(v)).toBe(text);
    expect(Number.isNaN(amount) ? Number.isNaN(+v) : +v === amount).toBe(true);
  });
});
