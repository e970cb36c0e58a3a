// The device database bound to this page: the shell's file-system, path and HTTP plugins, the
// pages' logger, the asset protocol for the cached pictures.
import { api, failureText, log } from '../api/client';
import { fingerprintHost } from '../entry/hosts';
import { exists, mkdir, readTextFile, writeFile } from '../plugins/fs';
import { cacheDir, convertFileSrc, join } from '../plugins/path';
import * as sync from './sync';
import { injectWithZemradb as inject, isSafeIconId, getIconName, zemradbIconPath, type Injectable, type Zemradb, type ZemradbDevice } from './zemradb';

export * from './zemradb';
export { DeviceIcon, DEVICE_ICON_SIZES, type DeviceIconSize } from './DeviceIcon';

const cache = { baseDir: 'cache' } as const;

const cacheFs: sync.CacheFs = {
  exists: (path) => exists(path, cache),
  mkdir: (path) => mkdir(path, { ...cache, recursive: true }),
  readTextFile: (path) => readTextFile(path, cache),
  writeFile: (path, data) => writeFile(path, data, cache),
};

// The cache base folder, asked for once.
let cacheBase: Promise<string> | null = null;
function cacheBaseDir(): Promise<string> {
  cacheBase ??= cacheDir().catch((e: unknown) => {
    cacheBase = null;
    throw e;
  });
  return cacheBase;
}

const deps: sync.SyncDeps = {
  fs: cacheFs,
  get host() {
    return fingerprintHost();
  },
  getJson: (url, maxBytes) => api(url, true, false, sync.ZEMRADB_FETCH_TIMEOUT_MS, maxBytes).get(),
  getBytes: (url, maxBytes) => api(url, true, true, sync.ICON_TIMEOUT_MS, maxBytes).get<Uint8Array>(),
  log,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now: () => performance.now(),
};

export const syncZemradb = (): Promise<Zemradb | undefined> => sync.syncZemradb(deps);
export const localZemradbDevices = (): Promise<Zemradb> => sync.localZemradbDevices(deps);

// The address under which the web view loads a cached picture, whether or not the file
// exists; "" when it cannot be made.
export async function getIconPath(of: ZemradbDevice | string): Promise<string> {
  try {
    const id = typeof of === 'string' ? of : of?.icon?.id;
    if (!isSafeIconId(id)) throw new Error(`unsafe picture id ${JSON.stringify(id)}`);
    return convertFileSrc(await join([await cacheBaseDir(), zemradbIconPath, getIconName(id)]));
  } catch (e) {
    log.error(`Error getting icon path: ${failureText(e)}`);
    return '';
  }
}

export const injectWithZemradb = <T extends Injectable>(item: T, table: Zemradb | undefined): Promise<T> => inject(item, table, getIconPath);
