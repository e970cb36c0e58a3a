import { describe, expect, it, vi } from 'vitest';
import type { ShellRequest, ShellResponse } from '../plugins/http';
import { BASE_URL, createApiClient, handleError, type ClientDeps } from './client';

const enc = new TextEncoder();
function resp(status: number, body: string | Uint8Array = ''): ShellResponse {
  return { status, statusText: '', url: '', headers: [], body: typeof body === 'string' ? enc.encode(body) : body };
}

interface Sent {
  url: string;
  init: ShellRequest;
}

// A service and a shell in one: `answer` decides each answer, `handshake` each token.
function rig(opts: {
  answer?: (s: Sent, n: number) => ShellResponse | Promise<ShellResponse>;
  handshake?: (n: number) => Promise<string | null>;
}) {
  const sent: Sent[] = [];
  let handshakes = 0;
  const consoleLines: string[] = [];
  const deps: ClientDeps = {
    fetch: async (url, init) => {
      sent.push({ url, init });
      return (opts.answer ?? (() => resp(200, '{}')))({ url, init }, sent.length);
    },
    invoke: async <T,>(command: string) => {
      expect(command).toBe('daemon_handshake');
      handshakes++;
      return (await (opts.handshake ?? (async () => 'tok'))(handshakes)) as T;
    },
    console: { info: (t: string) => consoleLines.push(`info ${t}`), error: (t: string) => consoleLines.push(`error ${t}`) },
  };
  const client = createApiClient(deps);
  const nonLog = () => sent.filter((s) => s.url !== BASE_URL + 'log/');
  return { client, sent, nonLog, consoleLines, handshakes: () => handshakes };
}

const header = (s: Sent, name: string) => s.init.headers?.find(([n]) => n === name)?.[1];

describe('result records', () => {
  it('turns every answer and failure into exactly one of data or error', async () => {
    const cases: Array<[string, () => ShellResponse | Promise<ShellResponse>, object]> = [
      ['JSON answer', () => resp(200, '{"hostname":"pc"}'), { data: { hostname: 'pc' } }],
      ['service error body', () => resp(400, '{"error":"WAYSPAN_INVALID_LINK"}'), { error: 'WAYSPAN_INVALID_LINK' }],
      ['error id with a line break', () => resp(400, '{"error":"Invalid Password\\n"}'), { error: 'Invalid Password\n' }],
      ['500 without an error member', () => resp(500, '{"x":1}'), { error: '500: undefined' }],
      ['500 with data', () => resp(500, '{"data":"boom"}'), { error: '500: boom' }],
      ['503 while the pipe is not serving', () => resp(503, '{"error":"unauthorized"}'), { error: 'unauthorized' }],
      ['403 forbidden', () => resp(403, '{"error":"forbidden"}'), { error: 'forbidden' }],
      ['2xx that is not JSON', () => resp(200, 'not json'), { error: expect.stringMatching(/JSON/) }],
      ['empty 2xx', () => resp(200, ''), { error: expect.stringMatching(/JSON/) }],
      ['plain-text error body', () => resp(400, 'Cant parse JSON data'), { error: expect.stringMatching(/JSON/) }],
      ['service unreachable', () => Promise.reject('Connection refused'), { error: 'Connection refused' }],
      ['refused by the scope', () => Promise.reject('url not allowed on the configured scope: https://x.test'), { error: 'url not allowed on the configured scope: https://x.test' }],
      ['failure with a message', () => Promise.reject(new Error('Request cancelled')), { error: 'Request cancelled' }],
    ];
    for (const [name, answer, want] of cases) {
      const { client } = rig({ answer: (s) => (s.url.endsWith('log/') ? resp(200, '{}') : answer()) });
      const got = await client.api('networking/hostname').get();
      expect(got, name).toEqual(want);
      expect(Object.keys(got), name).toHaveLength(1);
    }
  });

  it('answers raw bytes for a binary GET only when the status is 2xx', async () => {
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);
    let status = 200;
    const { client, sent } = rig({ answer: () => resp(status, status === 200 ? png : '') });
    const icon = client.api('https://static.lab.test/icon.png', true, true);
    expect(await icon.get()).toEqual({ data: png });
    status = 404;
    expect((await icon.get()).error).toMatch(/JSON/);
    expect(sent.every((s) => s.init.headers?.length === 0)).toBe(true);
  });

  it('maps error bodies', () => {
    expect(handleError({ error: 'secretMissingPassword' }, 400)).toEqual({ error: 'secretMissingPassword' });
    expect(handleError({ data: 'x' }, 418)).toEqual({ error: '418: x' });
    expect(handleError(null, 500)).toEqual({ error: '500: undefined' });
    expect(handleError([1], 502)).toEqual({ error: '502: undefined' });
  });
});

describe('headers and the token', () => {
  it('sends the client header and the token, and posts JSON', async () => {
    const { client, sent } = rig({});
    await client.api('secrets/update').post({ clearUserPassword: true });
    expect(sent[0].url).toBe('http://127.0.0.1:63150/secrets/update');
    expect(sent[0].init.method).toBe('POST');
    expect(sent[0].init.body).toBe('{"clearUserPassword":true}');
    expect(sent[0].init.headers).toEqual([
      ['X-Tivoran-Client', '1'],
      ['Authorization', 'Bearer tok'],
    ]);
    await client.api('discovery/start').post({});
    expect(sent[1].init.body).toBe('{}');
  });

  it('shares one handshake among requests started together', async () => {
    let release: (t: string) => void = () => {};
    const { client, handshakes, sent } = rig({ handshake: () => new Promise((r) => (release = r)) });
    const all = Promise.all(Array.from({ length: 10 }, () => client.api('wayspan/connection/status').get()));
    await Promise.resolve();
    release('tok');
    await all;
    expect(handshakes()).toBe(1);
    expect(sent).toHaveLength(10);
  });

  it('hand-shakes again once after a refused token and repeats the request once', async () => {
    let current = 'old';
    const { client, nonLog, handshakes } = rig({
      handshake: async () => current,
      answer: (s) => (header(s, 'Authorization') === 'Bearer new' ? resp(200, '{"ok":true}') : resp(401, '{"error":"unauthorized"}')),
    });
    await client.getDaemonToken();
    current = 'new'; // the service restarted
    expect(await client.api('sso/user').get()).toEqual({ data: { ok: true } });
    expect(handshakes()).toBe(2);
    expect(nonLog().map((s) => header(s, 'Authorization'))).toEqual(['Bearer old', 'Bearer new']);
    // A second 401 is final.
    current = 'wrong';
    client.resetDaemonToken();
    const before = nonLog().length;
    expect(await client.api('sso/user').get()).toEqual({ error: 'unauthorized' });
    expect(nonLog().length - before).toBe(2);
  });

  it('never repeats or decorates a custom URL', async () => {
    const { client, sent, handshakes } = rig({ answer: () => resp(401, '{"error":"no"}') });
    expect(await client.api('https://static.lab.test/db.json', true).get()).toEqual({ error: 'no' });
    expect(sent).toHaveLength(1);
    expect(sent[0].url).toBe('https://static.lab.test/db.json');
    expect(sent[0].init.headers).toEqual([]);
    expect(handshakes()).toBe(0);
  });

  it('sends without a token after a failed handshake, logs it, and does not loop', async () => {
    const { client, nonLog, sent, consoleLines, handshakes } = rig({
      handshake: () => Promise.reject('failed to open daemon auth pipe: No such file or directory (os error 2)'),
      answer: () => resp(401, '{"error":"unauthorized"}'),
    });
    expect(await client.api('sso/user').get()).toEqual({ error: 'unauthorized' });
    await new Promise((r) => setTimeout(r, 10));
    expect(nonLog()).toHaveLength(2);
    expect(nonLog().every((s) => header(s, 'Authorization') === undefined)).toBe(true);
    expect(consoleLines).toContain('error Daemon handshake failed: failed to open daemon auth pipe: No such file or directory (os error 2)');
    // Each failure's own log post neither hand-shakes nor repeats: the count settles.
    const settled = handshakes();
    await new Promise((r) => setTimeout(r, 50));
    expect(handshakes()).toBe(settled);
    expect(settled).toBe(2);
    const failurePosts = sent.filter((s) => s.url.endsWith('log/'));
    expect(failurePosts.length).toBe(2);
    expect(JSON.parse(failurePosts[0].init.body!)).toEqual({
      level: 'error',
      text: 'Daemon handshake failed: failed to open daemon auth pipe: No such file or directory (os error 2)',
    });
  });

  it('treats an empty token as none', async () => {
    const { client, sent } = rig({ handshake: async () => '' });
    await client.api('sso/user').get();
    expect(sent[0].init.headers).toEqual([['X-Tivoran-Client', '1']]);
  });
});

describe('page log', () => {
  it('writes to the console and posts without waiting, even with the service down', async () => {
    const { client, sent, consoleLines } = rig({ answer: () => Promise.reject('Connection refused') });
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    expect(client.log.error('WS: connection failed: x')).toBeUndefined();
    client.log.info('started');
    expect(consoleLines).toEqual(['error WS: connection failed: x', 'info started']);
    await new Promise((r) => setTimeout(r, 10));
    process.off('unhandledRejection', unhandled);
    expect(unhandled).not.toHaveBeenCalled();
    expect(sent.map((s) => [s.url, s.init.body])).toEqual([
      ['http://127.0.0.1:63150/log/', '{"level":"error","text":"WS: connection failed: x"}'],
      ['http://127.0.0.1:63150/log/', '{"level":"info","text":"started"}'],
    ]);
  });
});
