// The cache base folder through the shell's file-system and path plugins, and the asset
// protocol address of a cached file.
import { invoke } from '../ipc';
import type { CacheFs } from './sync';

// The framework's number for the cache base folder.
const CACHE = 10;
const options = { baseDir: CACHE };

export const cacheFs: CacheFs = {
  exists: async (path) => (await invoke<boolean>('plugin:fs|exists', { path, options })) === true,
  mkdir: async (path) => void (await invoke('plugin:fs|mkdir', { path, options: { ...options, recursive: true } })),
  readTextFile: async (path) => {
    const bytes = await invoke<number[] | ArrayBuffer>('plugin:fs|read_text_file', { path, options });
    return new TextDecoder().decode(bytes instanceof ArrayBuffer ? bytes : new Uint8Array(bytes));
  },
  writeFile: async (path, data) => void (await invoke('plugin:fs|write_file', { path, data: Array.from(data), options })),
};

let cacheDir: Promise<string> | null = null;

// The absolute path of a path under the cache base folder.
export async function cachePath(path: string): Promise<string> {
  cacheDir ??= invoke<string>('plugin:path|resolve_directory', { directory: CACHE }).catch((e: unknown) => {
    cacheDir = null;
    throw e;
  });
  return invoke<string>('plugin:path|join', { paths: [await cacheDir, path] });
}

export function convertFileSrc(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}
