// The page side of the shell's file-system plugin. Paths are absolute, or relative to a base
// folder; the shell refuses any path outside the file-system scope (the resource folder, the
// application's cache folder, the Downloads folder) before it opens anything.
import { base64ToBytes } from './http';
import { shellIpc, type Ipc } from './shell';

export type BaseDirectory = 'cache' | 'resource' | 'download';

export interface FsOptions {
  baseDir?: BaseDirectory;
}

export function bytesToBase64(bytes: Uint8Array): string {
  let raw = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    raw += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(raw);
}

export function exists(path: string, options: FsOptions = {}, ipc: Ipc = shellIpc): Promise<boolean> {
  return ipc.invoke<boolean>('plugin:fs|exists', { path, options });
}

export function mkdir(path: string, options: FsOptions & { recursive?: boolean } = {}, ipc: Ipc = shellIpc): Promise<void> {
  return ipc.invoke<void>('plugin:fs|mkdir', { path, options });
}

export async function readFile(path: string, options: FsOptions = {}, ipc: Ipc = shellIpc): Promise<Uint8Array> {
  return base64ToBytes(await ipc.invoke<string>('plugin:fs|read_file', { path, options }));
}

// Bytes that are not UTF-8 arrive as U+FFFD.
export function readTextFile(path: string, options: FsOptions = {}, ipc: Ipc = shellIpc): Promise<string> {
  return ipc.invoke<string>('plugin:fs|read_text_file', { path, options });
}

export interface WriteOptions extends FsOptions {
  append?: boolean;
  // Defaults to true: a missing file is created.
  create?: boolean;
  createNew?: boolean;
}

// Replaces the file's content (or appends to it).
export function writeFile(path: string, data: Uint8Array, options: WriteOptions = {}, ipc: Ipc = shellIpc): Promise<void> {
  return ipc.invoke<void>('plugin:fs|write_file', { path, data: bytesToBase64(data), options });
}

export function writeTextFile(path: string, data: string, options: WriteOptions = {}, ipc: Ipc = shellIpc): Promise<void> {
  return ipc.invoke<void>('plugin:fs|write_text_file', { path, data, options });
}

export function remove(path: string, options: FsOptions & { recursive?: boolean } = {}, ipc: Ipc = shellIpc): Promise<void> {
  return ipc.invoke<void>('plugin:fs|remove', { path, options });
}

export interface OpenOptions extends FsOptions {
  write?: boolean;
  append?: boolean;
  truncate?: boolean;
  create?: boolean;
  createNew?: boolean;
}

// A file the shell keeps open for this window until it is closed or the page goes.
export interface FileHandle {
  readonly rid: number;
  write(data: Uint8Array): Promise<number>;
  close(): Promise<void>;
}

export async function open(path: string, options: OpenOptions = {}, ipc: Ipc = shellIpc): Promise<FileHandle> {
  const rid = await ipc.invoke<number>('plugin:fs|open', { path, options });
  return {
    rid,
    write: (data) => ipc.invoke<number>('plugin:fs|write', { rid, data: bytesToBase64(data) }),
    close: () => ipc.invoke<void>('plugin:resources|close', { rid }),
  };
}
