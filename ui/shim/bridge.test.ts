import { describe, expect, it } from 'vitest';
import { createInvoker, type BridgeObject } from './bridge';

// A shell stand-in that records calls and answers when told to.
function fakeShell() {
  const calls: Array<{ id: string; command: string; args: string; bytes: boolean }> = [];
  let handler: (id: string, ok: boolean, value: string) => void = () => {};
  const bridge: BridgeObject = {
    invoke: (id, command, args, bytes) => calls.push({ id, command, args, bytes }),
    answered: { connect: (h) => (handler = h) },
  };
  return { bridge, calls, answer: (id: string, ok: boolean, value: string) => handler(id, ok, value) };
}

describe('command bridge shim', () => {
  it('matches answers to calls by id, in any order', async () => {
    const shell = fakeShell();
    const inv = createInvoker();
    inv.attach(shell.bridge);
    const a = inv.invoke('get_store');
    const b = inv.invoke('update_store', { newValue: 'x' });
    const c = inv.invoke('Get_store');
    expect(new Set(shell.calls.map((x) => x.id)).size).toBe(3);
    shell.answer(shell.calls[2].id, false, JSON.stringify('Command Get_store not found'));
    shell.answer(shell.calls[1].id, true, 'null');
    shell.answer(shell.calls[0].id, true, JSON.stringify('{"a":1}'));
    shell.answer(shell.calls[0].id, true, JSON.stringify('late duplicate'));
    await expect(a).resolves.toBe('{"a":1}');
    await expect(b).resolves.toBeNull();
    await expect(c).rejects.toBe('Command Get_store not found');
    expect(shell.calls[1].args).toBe('{"newValue":"x"}');
  });

  it('holds calls made before the channel is up and marks byte payloads', async () => {
    const shell = fakeShell();
    const inv = createInvoker();
    const early = inv.invoke('update_store', new Uint8Array([1, 2]));
    expect(shell.calls).toHaveLength(0);
    inv.attach(shell.bridge);
    expect(shell.calls).toEqual([{ id: shell.calls[0].id, command: 'update_store', args: '{}', bytes: true }]);
    shell.answer(shell.calls[0].id, false, '"bytes"');
    await expect(early).rejects.toBe('bytes');
  });

  it('rejects an answer that is not JSON instead of hanging', async () => {
    const shell = fakeShell();
    const inv = createInvoker();
    inv.attach(shell.bridge);
    const p = inv.invoke('get_store');
    shell.answer(shell.calls[0].id, true, '{broken');
    await expect(p).rejects.toMatch(/invalid answer/);
  });
});

describe('channels', () => {
  it('hands each message to its channel, parsed, until the channel is closed', () => {
    let deliver: (channel: number, value: string) => void = () => {};
    const bridge: BridgeObject = {
      invoke: () => {},
      answered: { connect: () => {} },
      delivered: { connect: (h) => (deliver = h) },
    };
    const inv = createInvoker();
    const a: unknown[] = [];
    const b: unknown[] = [];
    const ca = inv.channel((m) => a.push(m));
    const cb = inv.channel((m) => b.push(m));
    inv.attach(bridge);
    expect(ca.id).not.toBe(cb.id);
    deliver(ca.id, '{"type":"Text","data":"x"}');
    deliver(cb.id, '"plain"');
    deliver(ca.id, '{broken');
    deliver(999, '1');
    ca.close();
    deliver(ca.id, '2');
    expect(a).toEqual([{ type: 'Text', data: 'x' }]);
    expect(b).toEqual(['plain']);
  });
});
