import { describe, expect, it } from 'vitest';
import {
  calculateNameToIdMap,
  deviceIds,
  iconResolution,
  injectWithZemradb,
  processZEMRADBFileDevices,
  type Injectable,
  type ZemradbDevice,
} from './zemradb';

const switch8: ZemradbDevice = {
  triplets: [
    { k1: 'VS8-LAB', k2: 'r2', k3: 'x' },
    { k1: '', k2: 'K2', k3: '' },
  ],
  shortnames: ['VS8', 'VSW8'],
  product: { name: 'Lab Switch 8', abbrev: 'VS8' },
  sku: 'SKU-8',
  icon: { id: 'ic-vs8', resolutions: [[51, 51]] },
};

describe('lookup names and tables', () => {
  it('names a record by its triplets, the extra names, short names, product and code, in order', () => {
    expect(deviceIds(switch8)).toEqual([
      'VS8-LAB',
      'VS8-LABr2x',
      'VS8-LABr2',
      'r2x',
      'r2',
      'x',
      'Lab Switch 8 Rev. B',
      'K2',
      'VS8',
      'VSW8',
      'Lab Switch 8',
      'VS8',
      'SKU-8',
    ]);
  });

  it('a later record wins a shared name, which keeps its first place', () => {
    const a: ZemradbDevice = { shortnames: ['A', 'SHARED'], icon: { id: 'ic-a' } };
    const b: ZemradbDevice = { shortnames: ['B', 'SHARED'], product: { name: '__proto__' }, icon: { id: 'ic-b' } };
    const table = processZEMRADBFileDevices([a, b]);
    expect([...table.keys()]).toEqual(['A', 'SHARED', 'B', '__proto__']);
    expect(table.get('SHARED')).toBe(b);
    const names = calculateNameToIdMap(table);
    expect({ ...names }).toEqual({ A: 'ic-a', SHARED: 'ic-b', B: 'ic-b', ['__proto__']: 'ic-b' });
    expect(calculateNameToIdMap(processZEMRADBFileDevices([]))).toEqual({});
    expect(calculateNameToIdMap(undefined)).toEqual({});
  });

  it('records of the wrong shape are named by what they have, never a failure', () => {
    const odd = [null, 7, { triplets: [null, { k1: 5 }], shortnames: 'VS8', product: null }, { shortnames: ['OK', 3] }] as unknown as ZemradbDevice[];
    expect([...processZEMRADBFileDevices(odd).keys()]).toEqual(['OK']);
  });

  it.each([
    [[[256, 256], [512, 512], [1024, 1024]], 512],
    [[[100, 100], [257, 257]], 257],
    [[[512, 512], [64, 64]], 512],
    [[], undefined],
  ] as Array<[Array<[number, number]>, number | undefined]>)('resolutions %j fetch %s', (resolutions, want) => {
    expect(iconResolution({ icon: { id: 'x', resolutions } })).toBe(want);
  });
});

describe('injectWithZemradb', () => {
  const ap: ZemradbDevice = {
    shortnames: ['XABC'],
    product: { name: 'Access Point X', abbrev: 'APX' },
    icon: { id: 'ic-apx' },
    varno: { network: { radios: {}, deviceCapabilities: ['ACCESS_POINT'] } },
  };
  const table = processZEMRADBFileDevices([{ shortnames: ['Z'], icon: { id: 'ic-z' } }, ap]);
  const iconPath = async (of: ZemradbDevice | string) => `asset://${typeof of === 'string' ? of : of.icon?.id}`;

  it.each([
    ['the model and a short description', { model: 'X', description: 'ABC' }, 'APX'],
    ['a description of 10 characters or more', { model: 'X', description: 'ABCDEFGHIJ' }, 'X'],
    ['no match', { model: 'Q' }, 'Q'],
  ])('looks a record up by %s', async (_, item, model) => {
    const out = await injectWithZemradb({ ...item } as Injectable, table, iconPath);
    expect(out.model).toBe(model);
  });

  it('completes a matched record, and drops the signal of default links of a model without radios', async () => {
    const item: Injectable = {
      model: 'XABC',
      connections: [
        { default: true, experience: 90, signal: -50 },
        { experience: 80, signal: -60 },
      ],
    };
    const out = await injectWithZemradb(item, table, iconPath);
    expect(out).toBe(item);
    expect(out).toEqual({
      model: 'APX',
      modelLong: 'Access Point X',
      manufacturer: 'Corvane',
      img: 'asset://ic-apx',
      connections: [{ default: true }, { experience: 80, signal: -60 }],
    });
  });

  it('a numeric picture without a match becomes the cached picture of that number; no table changes nothing else', async () => {
    expect((await injectWithZemradb({ model: 'none', img: 17 }, table, iconPath)).img).toBe('asset://17');
    expect(await injectWithZemradb({ model: 'XABC', img: 'keep' }, undefined, iconPath)).toEqual({ model: 'XABC', img: 'keep' });
  });
});
