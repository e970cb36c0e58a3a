import { describe, expect, it } from 'vitest';
import { emit, emitTo, listen } from './event';
import { bytesToBase64, open, readFile, writeFile } from './fs';
import { convertFileSrc, resolveDirectory } from './path';
import { shellFetch } from './http';
import type { Ipc } from './shell';
import { connectWebSocket, type WsEvent } from './websocket';

// The shell's side of the bridge, answering by command.
function fakeShell(answer: (command: string, args: Record<string, unknown>) => unknown) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const channels = new Map<number, (m: unknown) => void>();
  let next = 1;
  const ipc: Ipc = {
    invoke: async <T,>(command: string, args: Record<string, unknown> = {}) => {
      calls.push([command, args]);
      const v = answer(command, args);
      if (v instanceof Error) throw v.message;
      return v as T;
    },
    channel: (handler) => {
      const id = next++;
      channels.set(id, handler);
      return { id, close: () => void channels.delete(id) };
    },
  };
  return { ipc, calls, push: (id: number, m: unknown) => channels.get(id)?.(m), open: () => channels.size };
}

describe('http plugin', () => {
  it('starts, sends and reads a request through the shell', async () => {
    const shell = fakeShell((command) => {
      if (command === 'plugin:http|fetch') return 7;
      if (command === 'plugin:http|fetch_send') return { status: 404, statusText: 'Not Found', url: 'u', headers: [['a', 'b']], rid: 7 };
      return btoa('\x00\xff{}');
    });
    const r = await shellFetch('http://127.0.0.1:63150/x', { method: 'POST', body: '{}', headers: [['X-Tivoran-Client', '1']] }, shell.ipc);
    expect(shell.calls).toEqual([
      ['plugin:http|fetch', { clientConfig: { method: 'POST', url: 'http://127.0.0.1:63150/x', headers: [['X-Tivoran-Client', '1']], data: '{}' } }],
      ['plugin:http|fetch_send', { rid: 7 }],
      ['plugin:http|fetch_read_body', { rid: 7 }],
    ]);
    expect(r.status).toBe(404);
    expect([...r.body]).toEqual([0, 255, 123, 125]);
  });

  // A host that sends too much: announced, the body is never read; unannounced, it is refused once read.
  it.each([
    ['announced', [['Content-Length', '11']], 'the answer of 11 bytes exceeds the bound of 10 bytes', ['plugin:http|fetch_cancel_body']],
    ['unannounced', [], 'the answer of 11 bytes exceeds the bound of 10 bytes', ['plugin:http|fetch_read_body']],
  ])('an answer above maxBytes fails (%s)', async (_, headers, error, after) => {
    const shell = fakeShell((command) => {
      if (command === 'plugin:http|fetch') return 3;
      if (command === 'plugin:http|fetch_send') return { status: 200, statusText: 'OK', url: 'u', headers };
      if (command === 'plugin:http|fetch_read_body') return btoa('x'.repeat(11));
      return null;
    });
    await expect(shellFetch('https://x.test/', { maxBytes: 10 }, shell.ipc)).rejects.toBe(error);
    expect(shell.calls.slice(2).map(([c]) => c)).toEqual(after);
    const exact = await shellFetch('https://x.test/', { maxBytes: 11 }, shell.ipc);
    expect(exact.body.length).toBe(11);
  });

  it('rejects with the shell text when the scope refuses', async () => {
    const shell = fakeShell(() => new Error('url not allowed on the configured scope: https://x.test'));
    await expect(shellFetch('https://x.test/', {}, shell.ipc)).rejects.toBe('url not allowed on the configured scope: https://x.test');
  });
});

describe('websocket plugin', () => {
  it('keeps messages that come before the listener and stops after a Close', async () => {
    const shell = fakeShell((command, args) => {
      if (command === 'plugin:websocket|connect') {
        shell.push(args.onMessage as number, { type: 'Text', data: 'early' });
        return 3;
      }
      return null;
    });
    const ws = await connectWebSocket('ws://127.0.0.1:63150/ws', { headers: [['Authorization', 'Bearer t']] }, shell.ipc);
    expect(shell.calls[0]).toEqual([
      'plugin:websocket|connect',
      { url: 'ws://127.0.0.1:63150/ws', onMessage: 1, config: { headers: [['Authorization', 'Bearer t']] } },
    ]);
    const got: WsEvent[] = [];
    ws.addListener((e) => got.push(e));
    shell.push(1, { type: 'Close', data: { code: 1000, reason: '' } });
    shell.push(1, { type: 'Text', data: 'after close' });
    expect(got).toEqual([
      { type: 'Text', data: 'early' },
      { type: 'Close', data: { code: 1000, reason: '' } },
    ]);
    await ws.disconnect();
    expect(shell.calls[shell.calls.length - 1]).toEqual(['plugin:websocket|send', { id: 3, message: { type: 'Close', data: { code: 1000, reason: 'Disconnected by client' } } }]);
  });

  it('leaves no channel behind when the upgrade fails', async () => {
    const shell = fakeShell(() => new Error('QWebSocketPrivate::processHandshake: Unhandled http status code: 401 (Unauthorized).'));
    await expect(connectWebSocket('ws://127.0.0.1:63150/ws', {}, shell.ipc)).rejects.toMatch(/401/);
    expect(shell.open()).toBe(0);
  });
});

describe('event plugin', () => {
  it('listens through a channel and stops listening', async () => {
    const shell = fakeShell((command) => (command === 'plugin:event|listen' ? 41 : null));
    const got: unknown[] = [];
    const stop = await listen<string>('page-change', (e) => got.push(e.payload), shell.ipc);
    shell.push(1, { event: 'page-change', id: 41, payload: 'lan' });
    stop();
    shell.push(1, { event: 'page-change', id: 41, payload: 'speed' });
    expect(got).toEqual(['lan']);
    await emit('connection', '', shell.ipc);
    await emitTo('tray_window', 'signal-update', { rssi: -50 }, shell.ipc);
    expect(shell.calls.map((c) => c[0])).toEqual([
      'plugin:event|listen',
      'plugin:event|unlisten',
      'plugin:event|emit',
      'plugin:event|emit_to',
    ]);
    expect(shell.calls[1][1]).toEqual({ event: 'page-change', eventId: 41 });
    expect(shell.calls[3][1]).toEqual({ target: { kind: 'WebviewWindow', label: 'tray_window' }, event: 'signal-update', payload: { rssi: -50 } });
  });
});

describe('fs and path plugins', () => {
  it('carries bytes as Base64 both ways, also large and binary ones', async () => {
    const bytes = new Uint8Array(70000).map((_, i) => (i * 7) % 256);
    const shell = fakeShell((command, args) => (command === 'plugin:fs|read_file' ? bytesToBase64(bytes) : args));
    await writeFile('devices/1.png', bytes, { baseDir: 'cache' }, shell.ipc);
    const sent = shell.calls[0][1] as { path: string; data: string; options: unknown };
    expect(sent.options).toEqual({ baseDir: 'cache' });
    expect(atob(sent.data).length).toBe(70000);
    expect([...(await readFile('/d/x', {}, shell.ipc))]).toEqual([...bytes]);
  });

  it('writes through a handle of its own and closes it', async () => {
    const shell = fakeShell((command) => (command === 'plugin:fs|open' ? 5 : command === 'plugin:fs|write' ? 2 : null));
    const file = await open('/d/p.exe', { write: true, create: true, truncate: true }, shell.ipc);
    expect(await file.write(new Uint8Array([77, 90]))).toBe(2);
    await file.close();
    expect(shell.calls.map(([c, a]) => [c, a])).toEqual([
      ['plugin:fs|open', { path: '/d/p.exe', options: { write: true, create: true, truncate: true } }],
      ['plugin:fs|write', { rid: 5, data: 'TVo=' }],
      ['plugin:resources|close', { rid: 5 }],
    ]);
  });

  it('names base folders and makes asset addresses', async () => {
    const shell = fakeShell(() => '/home/u/.cache');
    await resolveDirectory('cache', undefined, shell.ipc);
    expect(shell.calls[0]).toEqual(['plugin:path|resolve_directory', { directory: 'cache' }]);
    expect(convertFileSrc('/home/u/.cache/com.tivoran.desktop/assets/devices/7 a.png')).toBe(
      'asset://localhost/%2Fhome%2Fu%2F.cache%2Fcom.tivoran.desktop%2Fassets%2Fdevices%2F7%20a.png',
    );
  });
});
