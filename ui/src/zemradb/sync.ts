// The cache of the device database under the cache folder: the published document compared
// with the cached one at each start of the main window, replaced when its version differs,
// and the pictures whose id changed fetched beside it.
import type { Logger, Result } from '../api/client';
import { failureText } from '../api/client';
import {
  URL_ZEMRADB,
  URL_ZEMRADB_ICON,
  firstMatch,
  deviceIds,
  getIconName,
  iconResolution,
  isSafeIconId,
  processZEMRADBFileDevices,
  appIdentifier,
  zemradbIconPath,
  zemradbPath,
  type Zemradb,
  type ZemradbDevice,
  type ZemradbDocument,
} from './zemradb';

// Paths relative to the cache base folder.
export interface CacheFs {
  exists(path: string): Promise<boolean>;
  // With its parents.
  mkdir(path: string): Promise<void>;
  readTextFile(path: string): Promise<string>;
  // Replaces an existing file.
  writeFile(path: string, data: Uint8Array): Promise<void>;
}

export interface SyncDeps {
  fs: CacheFs;
  // The static-content host's address, "https://" and the host name.
  host: string;
  // GET of an outside address: the parsed JSON, or the raw bytes of a successful answer.
  getJson(url: string, maxBytes: number): Promise<Result<unknown>>;
  getBytes(url: string, maxBytes: number): Promise<Result<Uint8Array>>;
  log: Logger;
  sleep(ms: number): Promise<void>;
  now(): number;
}

export const ICON_CHUNK_SIZE = 30;
export const ICON_CHUNK_PAUSE_MS = 300;
export const ICON_TIMEOUT_MS = 10_000;
export const ICON_TRIES = 3;
export const ICON_RETRY_PAUSE_MS = 50;
// Bounds on what the static-content host may send: the document lists thousands of models
// in a few megabytes, a picture is at most 512 pixels square.
export const ZEMRADB_MAX_BYTES = 16 * 1024 * 1024;
export const ICON_MAX_BYTES = 4 * 1024 * 1024;
// A silent host must not hold the synchronisation, and with it the store's tables, for ever.
export const ZEMRADB_FETCH_TIMEOUT_MS = 30_000;

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
export const isPng = (bytes: Uint8Array) => bytes.length > PNG_SIGNATURE.length && PNG_SIGNATURE.every((b, i) => bytes[i] === b);

const encoder = new TextEncoder();

// A document the pages can use: a text version and a list of devices. Anything else would
// replace a good cache (its version differs from the cached one) with nothing usable.
function asDocument(value: unknown): ZemradbDocument {
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new Error('the document is not an object');
  const doc = value as Record<string, unknown>;
  if (typeof doc.version !== 'string') throw new Error('its version is not text');
  if (!Array.isArray(doc.devices)) throw new Error('its devices are not a list');
  return doc as ZemradbDocument;
}

interface Copy {
  version: string;
  data: ZemradbDocument;
}

export async function ensureAssets(fs: CacheFs): Promise<void> {
  if (!(await fs.exists(zemradbPath))) await fs.mkdir(`${appIdentifier}/assets`);
  if (!(await fs.exists(zemradbIconPath))) await fs.mkdir(zemradbIconPath);
}

export async function loadZemradbFileLocally(deps: Pick<SyncDeps, 'fs' | 'log'>): Promise<Copy | undefined> {
  try {
    const saved = JSON.parse(await deps.fs.readTextFile(zemradbPath)) as { data?: unknown };
    const data = asDocument(saved?.data);
    return { version: data.version, data };
  } catch (e) {
    deps.log.error(`Error loading local zemradb file: ${failureText(e)}`);
    return undefined;
  }
}

export async function loadZemradbFileRemotely(deps: SyncDeps, cachedVersion: string | undefined): Promise<Copy | undefined> {
  try {
    const answer = await deps.getJson(URL_ZEMRADB(deps.host), ZEMRADB_MAX_BYTES);
    if (answer.error !== undefined) throw answer.error;
    const data = asDocument(answer.data);
    if (cachedVersion !== undefined && data.version === cachedVersion) return undefined;
    return { version: data.version, data };
  } catch (e) {
    deps.log.error(`Error loading remote zemradb file: ${failureText(e)}`);
    return undefined;
  }
}

async function saveDevicesLocally(deps: SyncDeps, copy: Copy): Promise<void> {
  try {
    await deps.fs.writeFile(zemradbPath, encoder.encode(JSON.stringify(copy)));
  } catch (e) {
    deps.log.error(`Error saving ZEMRADB file locally: ${failureText(e)}`);
  }
}

// Whether a record's picture must be fetched: it has an id and its matched old record
// (the one under the first of the old table's names that it shares) has another.
function needsIcon(device: ZemradbDevice, oldTable: Zemradb): boolean {
  const id = device?.icon?.id;
  if (id === undefined || id === null || id === '') return false;
  const old = firstMatch(oldTable, deviceIds(device));
  return old?.icon?.id !== id;
}

export async function getDeviceIcon(deps: SyncDeps, device: ZemradbDevice): Promise<void> {
  const id = device?.icon?.id;
  try {
    if (!isSafeIconId(id)) throw new Error(`unsafe picture id ${JSON.stringify(id)}`);
    const size = iconResolution(device);
    if (size === undefined) return;
    let bytes: Uint8Array | undefined;
    for (let left = ICON_TRIES - 1; ; left--) {
      const answer = await deps.getBytes(URL_ZEMRADB_ICON(id, size, deps.host), ICON_MAX_BYTES);
      let cause: string;
      if (answer.error !== undefined) cause = answer.error;
      else if (!answer.data?.length) cause = 'empty answer';
      // Only a picture is written under the picture's name.
      else if (!isPng(answer.data)) cause = 'the answer is not a PNG picture';
      else {
        bytes = answer.data;
        break;
      }
      if (left === 0) break;
      deps.log.error(`Error downloading icon for ${id}, retries left: ${left}: ${cause}`);
      await deps.sleep(ICON_RETRY_PAUSE_MS);
    }
    if (!bytes) {
      deps.log.error(`Failed to download icon for ${id} after multiple attempts`);
      return;
    }
    try {
      await deps.fs.writeFile(`${zemradbIconPath}/${getIconName(id)}`, bytes);
    } catch (e) {
      deps.log.error(`Failed to write icon file for ${id}: ${failureText(e)}`);
    }
  } catch (e) {
    deps.log.error(`Unexpected error in getDeviceIcon for ${isSafeIconId(id) ? id : 'unknown device'}: ${failureText(e)}`);
  }
}

// Bounded by ICON_TIMEOUT_MS; the fetch goes on past the bound, and its outcome is ignored.
async function downloadWithTimeout(deps: SyncDeps, device: ZemradbDevice): Promise<void> {
  let passed = false;
  const bound = deps.sleep(ICON_TIMEOUT_MS).then(() => {
    passed = true;
  });
  await Promise.race([getDeviceIcon(deps, device), bound]);
  if (passed) deps.log.error('Failed to get device icon: Download timeout');
}

// The records whose picture changed, 30 fetches at a time with a pause between chunks. Only
// records that need a fetch are chunked: a pass over an unchanged database of thousands of
// models then makes no request and waits for nothing.
export async function saveDevicesIcon(deps: SyncDeps, devices: readonly ZemradbDevice[], oldDevices?: readonly ZemradbDevice[]): Promise<void> {
  try {
    const oldTable = processZEMRADBFileDevices(oldDevices ?? []);
    const wanted = devices.filter((d) => needsIcon(d, oldTable));
    for (let i = 0; i < wanted.length; i += ICON_CHUNK_SIZE) {
      if (i > 0) await deps.sleep(ICON_CHUNK_PAUSE_MS);
      await Promise.all(wanted.slice(i, i + ICON_CHUNK_SIZE).map((d) => downloadWithTimeout(deps, d)));
    }
  } catch (e) {
    deps.log.error(`Error saving devices icon: ${failureText(e)}`);
  }
}

async function timedIconPass(deps: SyncDeps, devices: readonly ZemradbDevice[], oldDevices?: readonly ZemradbDevice[]) {
  const start = deps.now();
  await saveDevicesIcon(deps, devices, oldDevices);
  deps.log.info(`saveDevicesIcon took ${Math.round(deps.now() - start)}ms`);
}

// The lookup table of the current document, after its pictures are fetched; nothing when
// there is neither a cached nor a published document.
export async function syncZemradb(deps: SyncDeps): Promise<Zemradb | undefined> {
  try {
    deps.log.info('Starting ZEMRADB sync process');
    await ensureAssets(deps.fs);
    const local = await loadZemradbFileLocally(deps);
    const remote = await loadZemradbFileRemotely(deps, local?.version);
    if (remote) {
      deps.log.info(`Syncing ZEMRADB - new version detected: ${remote.version}`);
      await saveDevicesLocally(deps, remote);
      deps.log.info('ZEMRADB data saved locally, now downloading icons');
      await timedIconPass(deps, remote.data.devices, local?.data.devices);
      deps.log.info('Syncing ZEMRADB done');
      return processZEMRADBFileDevices(remote.data.devices);
    }
    if (local) {
      deps.log.info('ZEMRADB is up to date processing local file');
      await timedIconPass(deps, local.data.devices, local.data.devices);
      return processZEMRADBFileDevices(local.data.devices);
    }
    return undefined;
  } catch (e) {
    deps.log.error(`Error syncing ZEMRADB: ${failureText(e)}`);
    return undefined;
  }
}

// The lookup table of the cached file; empty when it is missing or unreadable.
export async function localZemradbDevices(deps: Pick<SyncDeps, 'fs' | 'log'>): Promise<Zemradb> {
  const local = await loadZemradbFileLocally(deps);
  return processZEMRADBFileDevices(local?.data.devices ?? []);
}
