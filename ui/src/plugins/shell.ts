// The shell's command bridge as the plugins use it; tests hand in a fake.
import { channel, invoke } from '../ipc';

export interface Ipc {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  channel(handler: (message: unknown) => void): { readonly id: number; close(): void };
}

export const shellIpc: Ipc = { invoke, channel };
