// A stand-in for the shell's bridge in page tests: named commands answered by the test, and
// the event plugin played as the shell plays it (an emit reaches every listener of the name).
import { vi } from 'vitest';

export type Answer = (command: string, args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: Array<[string, Record<string, unknown>]>;
  // The payloads emitted by the page, by event name.
  emitted(event: string): unknown[];
  // Sends an event to the page's listeners, as another window would.
  deliver(event: string, payload: unknown): void;
  listeners(event: string): number;
}

export function installFakeShell(answer: Answer = () => null, label = 'main'): FakeShell {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const channels = new Map<number, (m: unknown) => void>();
  const listening = new Map<number, { event: string; channel: number }>();
  const emits: Array<[string, unknown]> = [];
  let nextChannel = 1;
  let nextListener = 1;
  const deliver = (event: string, payload: unknown) => {
    for (const [id, l] of [...listening]) if (l.event === event) channels.get(l.channel)?.({ event, id, payload });
  };
  const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    calls.push([command, args]);
    if (command === 'plugin:event|listen') {
      const id = nextListener++;
      listening.set(id, { event: String(args.event), channel: Number(args.handler) });
      return id;
    }
    if (command === 'plugin:event|unlisten') {
      listening.delete(Number(args.eventId));
      return null;
    }
    if (command === 'plugin:event|emit') {
      emits.push([String(args.event), args.payload]);
      deliver(String(args.event), args.payload);
      return null;
    }
    const v = answer(command, args);
    if (v instanceof Error) throw v.message;
    return v instanceof Promise ? await v : v;
  });
  window.__TIVORAN_IPC__ = {
    invoke: invoke as never,
    channel: (handler: (m: unknown) => void) => {
      const id = nextChannel++;
      channels.set(id, handler);
      return { id, close: () => void channels.delete(id) };
    },
  };
  window.__TIVORAN_WINDOW__ = { label };
  return {
    calls,
    emitted: (event) => emits.filter(([e]) => e === event).map(([, p]) => p),
    deliver,
    listeners: (event) => [...listening.values()].filter((l) => l.event === event).length,
  };
}
