// The maker's device database in the pages: its records, their lookup names, the two lookup
// tables of the store, and how a console or device record is completed from it.
import { fingerprintHost } from '../entry/hosts';

export interface ZemradbTriplet {
  k1?: string;
  k2?: string;
  k3?: string;
}

export interface ZemradbDevice {
  triplets?: ZemradbTriplet[];
  shortnames?: string[];
  product?: { name?: string; abbrev?: string };
  sku?: string;
  icon?: { id?: string; resolutions?: Array<[number, number]> };
  varno?: { network?: { radios?: Record<string, unknown>; deviceCapabilities?: string[] } };
  [other: string]: unknown;
}

// The published document, and the cached copy of it.
export interface ZemradbDocument {
  version: string;
  devices: ZemradbDevice[];
  [other: string]: unknown;
}

// Model records by lookup name, in the order of each name's first entry.
export type Zemradb = Map<string, ZemradbDevice>;

// Picture ids by short name, product name, abbreviation and product code.
export type ZemradbNames = Record<string, string>;

export const appIdentifier = 'com.tivoran.desktop';
export const zemradbPath = `${appIdentifier}/assets/zemradb.json`;
export const zemradbIconPath = `${appIdentifier}/assets/devices`;
export const ZEMRADB_DEFAULT_RESOLUTION = 512;

// On the maker's static-content host (a setting of the shell, which the lab points at its own).
export const URL_ZEMRADB = (host = fingerprintHost()) => `${host}/fingerprint/zemra/public.json`;
export const URL_ZEMRADB_ICON = (id: string, size: number, host = fingerprintHost()) =>
  `${host}/fingerprint/zemra/icons/${encodeURIComponent(id)}_${size}x${size}.png`;

export const getIconName = (id: string) => `${id}.png`;

// A picture id names a file in the pictures' folder: one that could climb out of it, name
// another folder or cut the name short is never used.
export function isSafeIconId(id: unknown): id is string {
  // eslint-disable-next-line no-control-regex
  return typeof id === 'string' && id !== '' && !id.includes('..') && !/[/\\\u0000-\u001f]/.test(id);
}

// Model codes of the maker whose long product name also finds the model.
export const ADDITIONAL_IDS: Readonly<Record<string, string>> = {
  'VS8-LAB': 'Lab Switch 8 Rev. B',
  'VAP6-LR': 'Access Point 6 LR',
};

const text = (v: unknown): v is string => typeof v === 'string' && v !== '';
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter(text) : []);

// The lookup names of one record, in their order.
export function deviceIds(device: ZemradbDevice): string[] {
  const ids: string[] = [];
  const triplets = Array.isArray(device.triplets) ? device.triplets : [];
  for (const tri of triplets) {
    if (!tri || typeof tri !== 'object') continue;
    const { k1, k2, k3 } = tri;
    if (text(k1)) ids.push(k1);
    if (text(k1) && text(k2) && text(k3)) ids.push(k1 + k2 + k3);
    if (text(k1) && text(k2)) ids.push(k1 + k2);
    if (text(k2) && text(k3)) ids.push(k2 + k3);
    if (text(k2)) ids.push(k2);
    if (text(k3)) ids.push(k3);
    const extra = [k1, k2, k3].find((k) => text(k) && Object.prototype.hasOwnProperty.call(ADDITIONAL_IDS, k));
    if (extra) ids.push(ADDITIONAL_IDS[extra]);
  }
  ids.push(...texts(device.shortnames));
  const product = device.product && typeof device.product === 'object' ? device.product : {};
  for (const v of [product.name, product.abbrev, device.sku]) if (text(v)) ids.push(v);
  return ids;
}

// Later records replace earlier ones under a shared name; the name keeps its first place.
export function processZEMRADBFileDevices(devices: readonly ZemradbDevice[]): Zemradb {
  const table: Zemradb = new Map();
  for (const device of devices) {
    if (!device || typeof device !== 'object') continue;
    for (const id of deviceIds(device)) table.set(id, device);
  }
  return table;
}

export function calculateNameToIdMap(table: Zemradb | undefined): ZemradbNames {
  // No prototype: a name such as "__proto__" is a name like any other.
  const names: ZemradbNames = Object.create(null) as ZemradbNames;
  if (!table) return names;
  for (const device of table.values()) {
    const id = device.icon?.id;
    if (!text(id)) continue;
    const product = device.product ?? {};
    for (const name of [...texts(device.shortnames), product.name, product.abbrev, device.sku]) {
      if (text(name)) names[name] = id;
    }
  }
  return names;
}

// The place of each name in the table's order, kept per table.
const placesOf = new WeakMap<Zemradb, Map<string, number>>();
function places(table: Zemradb): Map<string, number> {
  let p = placesOf.get(table);
  if (!p) {
    p = new Map();
    let i = 0;
    for (const name of table.keys()) p.set(name, i++);
    placesOf.set(table, p);
  }
  return p;
}

// The record under whichever of `names` comes first in the table's order.
export function firstMatch(table: Zemradb, names: readonly string[]): ZemradbDevice | undefined {
  const at = places(table);
  let best: string | undefined;
  for (const name of names) {
    const p = at.get(name);
    if (p !== undefined && (best === undefined || p < at.get(best)!)) best = name;
  }
  return best === undefined ? undefined : table.get(best);
}

export function getModelName(device: ZemradbDevice): string | undefined {
  return device.product?.abbrev || texts(device.shortnames)[0];
}

export function getModelNameLong(device: ZemradbDevice): string | undefined {
  return device.product?.name;
}

// The picture width to fetch: the preferred one when listed, else the last listed; none
// when the record lists none.
export function iconResolution(device: ZemradbDevice): number | undefined {
  const list = (Array.isArray(device.icon?.resolutions) ? device.icon.resolutions : []).filter(
    (r): r is [number, number] => Array.isArray(r) && Number.isInteger(r[0]) && r[0] > 0,
  );
  if (list.some(([w]) => w === ZEMRADB_DEFAULT_RESOLUTION)) return ZEMRADB_DEFAULT_RESOLUTION;
  return list.length ? list[list.length - 1][0] : undefined;
}

export interface InjectableConnection {
  default?: boolean;
  experience?: unknown;
  signal?: unknown;
  [other: string]: unknown;
}

export interface Injectable {
  model?: string;
  description?: string;
  img?: unknown;
  modelLong?: string;
  manufacturer?: string;
  connections?: InjectableConnection[];
  [other: string]: unknown;
}

// Completes a console or device record in place from its model record.
export async function injectWithZemradb<T extends Injectable>(
  item: T,
  table: Zemradb | undefined,
  iconPath: (of: ZemradbDevice | string) => Promise<string>,
): Promise<T> {
  const candidates: string[] = [];
  if (text(item.model)) candidates.push(item.model);
  if (typeof item.description === 'string' && item.description.length < 10) {
    if (text(item.description)) candidates.push(item.description);
    if (text(item.model)) candidates.push(item.model + item.description);
  }
  const device = table ? firstMatch(table, candidates) : undefined;
  if (device) {
    item.img = await iconPath(device);
    item.model = getModelName(device);
    item.modelLong = getModelNameLong(device);
    item.manufacturer = 'Corvane';
    const network = device.varno?.network;
    if (Array.isArray(item.connections) && network) {
      const noRadios = !network.radios || Object.keys(network.radios).length === 0;
      const noAccessPoint = !texts(network.deviceCapabilities).includes('ACCESS_POINT');
      if (noRadios || noAccessPoint) {
        for (const c of item.connections) {
          if (c?.default) {
            delete c.experience;
            delete c.signal;
          }
        }
      }
    }
  } else if (typeof item.img === 'number') {
    item.img = await iconPath(String(item.img));
  }
  return item;
}
