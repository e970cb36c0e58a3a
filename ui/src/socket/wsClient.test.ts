import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ShellWebSocket, WsEvent, WsMessage } from '../plugins/websocket';
import { createWsClient, WS_URL, type WsDeps } from './wsClient';

// A shell that answers connects as told and lets the test push messages.
function rig() {
  const lines: string[] = [];
  const attempts: Array<Array<[string, string]>> = [];
  const sockets: Array<{ push(e: WsEvent): void; sent: WsMessage[]; closed: boolean }> = [];
  let plan: Array<'ok' | 'fail' | 'hold'> = [];
  let held: (() => void) | null = null;
  let token = 'tok';
  let resets = 0;
  const frames: unknown[] = [];

  const makeSocket = (): ShellWebSocket => {
    const listeners: Array<(e: WsEvent) => void> = [];
    const s = { push: (e: WsEvent) => listeners.forEach((l) => l(e)), sent: [] as WsMessage[], closed: false };
    sockets.push(s);
    return {
      id: sockets.length,
      addListener: (l) => void listeners.push(l),
      send: async (m) => void s.sent.push(m),
      disconnect: async () => {
        s.closed = true;
      },
    };
  };
  const deps: WsDeps = {
    connect: (url, headers) => {
      expect(url).toBe(WS_URL);
      attempts.push(headers);
      const step = plan.shift() ?? 'ok';
      if (step === 'fail') return Promise.reject('Connection refused');
      if (step === 'hold') return new Promise((resolve) => (held = () => resolve(makeSocket())));
      return Promise.resolve(makeSocket());
    },
    getDaemonToken: async () => token,
    resetDaemonToken: () => void resets++,
    log: { info: (t) => lines.push(t), error: (t) => lines.push(`ERROR ${t}`) },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
  };
  const client = createWsClient(deps);
  return {
    client,
    lines,
    attempts,
    sockets,
    frames,
    consume: (f: unknown) => void frames.push(f),
    plan: (p: Array<'ok' | 'fail' | 'hold'>) => (plan = p),
    release: () => held?.(),
    setToken: (t: string) => (token = t),
    resets: () => resets,
    delays: () => lines.filter((l) => l.startsWith('WS: reconnecting in ')).map((l) => Number(l.slice(20, -2))),
  };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('event socket client', () => {
  it('doubles the delay after each failure up to 30 s, and starts over after a success', async () => {
    const r = rig();
    r.plan(Array(9).fill('fail'));
    r.client.startWsClient(r.consume);
    await settle();
    for (const d of [500, 1000, 2000, 4000, 8000, 16000, 30000, 30000]) await vi.advanceTimersByTimeAsync(d);
    expect(r.delays()).toEqual([500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
    expect(r.lines.filter((l) => l === 'ERROR WS: connection failed: Connection refused')).toHaveLength(9);
    expect(r.resets()).toBe(9);
    await vi.advanceTimersByTimeAsync(30000);
    expect(r.lines[r.lines.length - 1]).toBe('WS: connected');
    expect(r.attempts).toHaveLength(10);
    expect(r.attempts[9]).toEqual([['Authorization', 'Bearer tok']]);
    // The next loss waits 500 ms again.
    r.sockets[0].push({ type: 'Close', data: { code: 1000, reason: '' } });
    expect(r.lines.slice(-2)).toEqual(['WS: connection lost (closed by daemon)', 'WS: reconnecting in 500ms']);
    r.client.stopWsClient();
  });

  it('reconnects exactly once after a Close and once after a transport failure', async () => {
    const r = rig();
    r.client.startWsClient(r.consume);
    await settle();
    r.sockets[0].push({ type: 'Close', data: { code: 1001, reason: 'bye' } });
    r.sockets[0].push('late failure of the same socket');
    await vi.advanceTimersByTimeAsync(500);
    expect(r.attempts).toHaveLength(2);
    expect(r.sockets[0].closed).toBe(true);
    r.sockets[1].push('Connection reset by peer');
    await vi.advanceTimersByTimeAsync(500);
    expect(r.attempts).toHaveLength(3);
    expect(r.lines).toContain('WS: connection lost (Connection reset by peer)');
    // A message of a socket already let go of changes nothing.
    r.sockets[0].push({ type: 'Close', data: null });
    await vi.advanceTimersByTimeAsync(60000);
    expect(r.attempts).toHaveLength(3);
    r.client.stopWsClient();
  });

  it('sends no Authorization header without a token', async () => {
    const r = rig();
    r.setToken('');
    r.client.startWsClient(r.consume);
    await settle();
    expect(r.attempts).toEqual([[]]);
    r.client.stopWsClient();
  });

  it('closes the connection an attempt opens after a stop, and schedules nothing', async () => {
    const r = rig();
    r.plan(['hold']);
    r.client.startWsClient(r.consume);
    await settle();
    r.client.stopWsClient();
    r.release();
    await settle();
    expect(r.sockets[0].closed).toBe(true);
    await vi.advanceTimersByTimeAsync(60000);
    expect(r.attempts).toHaveLength(1);
    expect(r.lines).not.toContain('WS: connected');
  });

  it('cancels a pending reconnection on stop and starts again at 500 ms', async () => {
    const r = rig();
    r.plan(['fail', 'fail', 'fail']);
    r.client.startWsClient(r.consume);
    await settle();
    await vi.advanceTimersByTimeAsync(500);
    r.client.stopWsClient();
    await vi.advanceTimersByTimeAsync(60000);
    expect(r.attempts).toHaveLength(2);
    r.client.startWsClient(r.consume);
    await settle();
    expect(r.delays().slice(-1)[0]).toBe(500);
    r.client.stopWsClient();
  });

  it('hands text frames to the consumer and skips what it cannot read', async () => {
    const r = rig();
    r.client.startWsClient(r.consume);
    await settle();
    const s = r.sockets[0];
    s.push({ type: 'Text', data: '{"type":"ping_result","payload":[]}' });
    s.push({ type: 'Binary', data: [1, 2] });
    s.push({ type: 'Pong', data: [] });
    s.push({ type: 'Text', data: 'not json' });
    s.push({ type: 'Text', data: '{"type":"bogus"}' });
    const huge = JSON.stringify({ type: 'bogus', payload: 'x'.repeat(1 << 20) });
    s.push({ type: 'Text', data: huge });
    expect(r.frames).toHaveLength(3);
    expect(r.frames[0]).toEqual({ type: 'ping_result', payload: [] });
    expect(r.lines.filter((l) => l.startsWith('ERROR WS: error handling message: '))).toHaveLength(1);
    // A consumer that throws is logged; the socket stays.
    r.client.stopWsClient();
    const t = rig();
    t.client.startWsClient(() => {
      throw new Error('handler broke');
    });
    await settle();
    t.sockets[0].push({ type: 'Text', data: '{}' });
    expect(t.lines).toContain('ERROR WS: error handling message: handler broke');
    expect(t.sockets[0].closed).toBe(false);
    t.client.stopWsClient();
    expect(t.sockets[0].closed).toBe(true);
  });
});
