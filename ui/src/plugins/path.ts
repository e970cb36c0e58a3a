// The page side of the shell's path plugin, and the address under which the web view loads a
// local file of the asset scope (the application's cache folder) as a picture.
import type { BaseDirectory } from './fs';
import { shellIpc, type Ipc } from './shell';

// The base folder, or a path below it (no "..", not absolute).
export function resolveDirectory(directory: BaseDirectory, path?: string, ipc: Ipc = shellIpc): Promise<string> {
  return ipc.invoke<string>('plugin:path|resolve_directory', { directory, ...(path === undefined ? {} : { path }) });
}

export const cacheDir = (ipc: Ipc = shellIpc) => resolveDirectory('cache', undefined, ipc);
export const resourceDir = (ipc: Ipc = shellIpc) => resolveDirectory('resource', undefined, ipc);
export const downloadDir = (ipc: Ipc = shellIpc) => resolveDirectory('download', undefined, ipc);

export function join(paths: string[], ipc: Ipc = shellIpc): Promise<string> {
  return ipc.invoke<string>('plugin:path|join', { paths });
}

export function resolve(paths: string[], ipc: Ipc = shellIpc): Promise<string> {
  return ipc.invoke<string>('plugin:path|resolve', { paths });
}

export function normalize(path: string, ipc: Ipc = shellIpc): Promise<string> {
  return ipc.invoke<string>('plugin:path|normalize', { path });
}

export function dirname(path: string, ipc: Ipc = shellIpc): Promise<string> {
  return ipc.invoke<string>('plugin:path|dirname', { path });
}

export function basename(path: string, ext?: string, ipc: Ipc = shellIpc): Promise<string> {
  return ipc.invoke<string>('plugin:path|basename', { path, ...(ext === undefined ? {} : { ext }) });
}

export function extname(path: string, ipc: Ipc = shellIpc): Promise<string> {
  return ipc.invoke<string>('plugin:path|extname', { path });
}

export function isAbsolute(path: string, ipc: Ipc = shellIpc): Promise<boolean> {
  return ipc.invoke<boolean>('plugin:path|is_absolute', { path });
}

// The asset-protocol address of a local file; the shell serves it only inside the asset scope.
export function convertFileSrc(filePath: string): string {
  return `asset://localhost/${encodeURIComponent(filePath)}`;
}
