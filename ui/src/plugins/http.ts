// The page side of the shell's HTTP plugin: the shell sends the request (never the web
// engine), after checking the address against the application's HTTP scope.
import { shellIpc, type Ipc } from './shell';

export interface ShellRequest {
  method?: string;
  headers?: Array<[string, string]>;
  body?: string;
  // The whole exchange's bound; none when absent.
  timeoutMs?: number;
  // A larger answer fails: announced larger, it is dropped before its body is read.
  maxBytes?: number;
}

export interface ShellResponse {
  status: number;
  statusText: string;
  url: string;
  headers: Array<[string, string]>;
  body: Uint8Array;
}

interface Head {
  status: number;
  statusText: string;
  url: string;
  headers: Array<[string, string]>;
}

export function base64ToBytes(text: string): Uint8Array {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

// Resolves with the whole answer, whatever its status; rejects with the shell's text when
// the request fails (refused by the scope, service unreachable, cancelled).
export async function shellFetch(url: string, init: ShellRequest = {}, ipc: Ipc = shellIpc): Promise<ShellResponse> {
  const rid = await ipc.invoke<number>('plugin:http|fetch', {
    clientConfig: {
      method: init.method ?? 'GET',
      url,
      headers: init.headers ?? [],
      data: init.body ?? null,
      ...(init.timeoutMs ? { connectTimeout: init.timeoutMs } : {}),
    },
  });
  const head = await ipc.invoke<Head>('plugin:http|fetch_send', { rid });
  const max = init.maxBytes;
  const tooLarge = (size: number) => `the answer of ${size} bytes exceeds the bound of ${max} bytes`;
  if (max !== undefined) {
    const announced = Number(head.headers.find(([name]) => name.toLowerCase() === 'content-length')?.[1]);
    if (announced > max) {
      await ipc.invoke('plugin:http|fetch_cancel_body', { rid }).catch(() => {});
      throw tooLarge(announced);
    }
  }
  const body = base64ToBytes(await ipc.invoke<string>('plugin:http|fetch_read_body', { rid }));
  if (max !== undefined && body.length > max) throw tooLarge(body.length);
  return { status: head.status, statusText: head.statusText, url: head.url, headers: head.headers, body };
}
