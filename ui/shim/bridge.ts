// The page side of the shell's command bridge. Each call gets its own id; the shell's
// answer with that id resolves or rejects the call's promise.

export interface BridgeObject {
  invoke(id: string, command: string, args: string, bytes: boolean): void;
  answered: { connect(handler: (id: string, ok: boolean, value: string) => void): void };
  // Messages the shell sends to a page's channel (events, WebSocket messages).
  delivered?: { connect(handler: (channel: number, value: string) => void): void };
}

// A channel the shell sends messages to; its id goes to the shell as a command argument.
export interface Channel {
  readonly id: number;
  close(): void;
}

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView | undefined;

export interface Invoker {
  invoke<T = unknown>(command: string, args?: InvokeArgs): Promise<T>;
  // Registers a receiver of the shell's messages; they arrive parsed, in order.
  channel(handler: (message: unknown) => void): Channel;
  // Hands over the shell's object once the channel is up; calls made before wait for it.
  attach(bridge: BridgeObject): void;
}

export function createInvoker(): Invoker {
  const pending = new Map<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  const waiting: Array<(bridge: BridgeObject) => void> = [];
  const channels = new Map<number, (message: unknown) => void>();
  let bridge: BridgeObject | null = null;
  let nextId = 1;
  let nextChannel = 1;

  function deliver(channel: number, value: string) {
    const handler = channels.get(channel);
    if (!handler) return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(value);
    } catch {
      return;
    }
    handler(parsed);
  }

  function settle(id: string, ok: boolean, value: string) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let parsed: unknown;
    try {
      parsed = JSON.parse(value);
    } catch {
      call.reject(`invalid answer from the shell: ${value}`);
      return;
    }
    if (ok) call.resolve(parsed);
    else call.reject(parsed);
  }

  return {
    invoke<T>(command: string, args?: InvokeArgs): Promise<T> {
      const id = String(nextId++);
      const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      const text = bytes ? '{}' : JSON.stringify(args ?? {});
      return new Promise<T>((resolve, reject) => {
        pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
        const send = (b: BridgeObject) => b.invoke(id, command, text, bytes);
        if (bridge) send(bridge);
        else waiting.push(send);
      });
    },
    channel(handler: (message: unknown) => void): Channel {
      const id = nextChannel++;
      channels.set(id, handler);
      return { id, close: () => void channels.delete(id) };
    },
    attach(b: BridgeObject) {
      bridge = b;
      b.answered.connect(settle);
      b.delivered?.connect(deliver);
      for (const send of waiting.splice(0)) send(b);
    },
  };
}
