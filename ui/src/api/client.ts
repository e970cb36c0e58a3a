// The pages' one client of the service's loopback API: the client header and the service
// token on every request, one repeat after a refused token with a fresh handshake, and every
// answer or failure as one result record, so no caller ever has to catch.
import { invoke as shellInvoke } from '../ipc';
import { shellFetch, type ShellRequest, type ShellResponse } from '../plugins/http';

export const API_PORT = '63150';
export const BASE_URL = `http://127.0.0.1:${API_PORT}/`;
export const CLIENT_HEADER = 'X-Tivoran-Client';

// Exactly one of the two members.
export type Result<T = unknown> = { data: T; error?: undefined } | { error: string; data?: undefined };

export interface ApiRequest {
  get<T = unknown>(): Promise<Result<T>>;
  post<T = unknown>(payload: unknown): Promise<Result<T>>;
}

export interface Logger {
  info(text: string): void;
  error(text: string): void;
}

export interface ClientDeps {
  fetch(url: string, init: ShellRequest): Promise<ShellResponse>;
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  console: Pick<Console, 'info' | 'error'>;
}

export interface ApiClient {
  // timeoutMs: a request unanswered after this long fails with the shell's time-out text;
  // maxBytes: a larger answer fails.
  api(url: string, isCustomUrl?: boolean, isBinaryData?: boolean, timeoutMs?: number, maxBytes?: number): ApiRequest;
  getDaemonToken(): Promise<string>;
  resetDaemonToken(): void;
  log: Logger;
  sendLogToApi(level: 'info' | 'error', text: string): void;
}

const decoder = new TextDecoder();

export function failureText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// An error answer as a result: the service's {"error": text}, else the status and the
// body's "data".
export function handleError(respBody: unknown, responseStatus: number): { error: string } {
  const body = respBody as { error?: unknown; data?: unknown } | null;
  if (body !== null && typeof body === 'object' && 'error' in body) return { error: String(body.error) };
  return { error: `${responseStatus}: ${body?.data}` };
}

function ok(status: number) {
  return status >= 200 && status < 300;
}

export function createApiClient(deps: ClientDeps): ApiClient {
  let tokenPromise: Promise<string> | null = null;

  function getDaemonToken(): Promise<string> {
    if (tokenPromise) return tokenPromise;
    const request: Promise<string> = deps.invoke<string | null>('daemon_handshake').then(
      (token) => token ?? '',
      (e) => {
        if (tokenPromise === request) tokenPromise = null;
        // Posted without a handshake of its own: while the handshake keeps failing, this
        // line must not start the next one.
        deps.console.error(`Daemon handshake failed: ${failureText(e)}`);
        void send('log/', 'POST', JSON.stringify({ level: 'error', text: `Daemon handshake failed: ${failureText(e)}` }), {
          handshake: false,
        }).catch(() => {});
        return '';
      },
    );
    tokenPromise = request;
    return request;
  }

  function resetDaemonToken() {
    tokenPromise = null;
  }

  async function headers(handshake: boolean): Promise<Array<[string, string]>> {
    const h: Array<[string, string]> = [[CLIENT_HEADER, '1']];
    const token = handshake ? await getDaemonToken() : ((await tokenPromise) ?? '');
    if (token) h.push(['Authorization', `Bearer ${token}`]);
    return h;
  }

  // A service request: a refused token is dropped and the request repeated once with a fresh
  // one; the second answer is final.
  async function send(
    route: string,
    method: string,
    body: string | undefined,
    opts: { handshake: boolean; timeoutMs?: number } = { handshake: true },
  ): Promise<ShellResponse> {
    const url = BASE_URL + route;
    const timeoutMs = opts.timeoutMs;
    const first = await deps.fetch(url, { method, body, headers: await headers(opts.handshake), timeoutMs });
    if (first.status !== 401 || !opts.handshake) return first;
    resetDaemonToken();
    return deps.fetch(url, { method, body, headers: await headers(true), timeoutMs });
  }

  function read<T>(resp: ShellResponse, binary: boolean): Result<T> {
    if (binary && ok(resp.status)) return { data: resp.body as T };
    const parsed: unknown = JSON.parse(decoder.decode(resp.body));
    if (!ok(resp.status)) return handleError(parsed, resp.status);
    return { data: parsed as T };
  }

  function api(url: string, isCustomUrl = false, isBinaryData = false, timeoutMs?: number, maxBytes?: number): ApiRequest {
    const request = async <T>(method: string, payload?: unknown): Promise<Result<T>> => {
      try {
        const body = payload === undefined ? undefined : JSON.stringify(payload);
        // Outside documents get no header of the service and are never repeated.
        const resp = isCustomUrl
          ? await deps.fetch(url, { method, body, headers: [], timeoutMs, maxBytes })
          : await send(url, method, body, { handshake: true, timeoutMs });
        return read<T>(resp, isBinaryData && method === 'GET');
      } catch (e) {
        return { error: failureText(e) };
      }
    };
    return {
      get: <T>() => request<T>('GET'),
      post: <T>(payload: unknown) => request<T>('POST', payload),
    };
  }

  // Not awaited; a failed post is lost, and logging never fails or blocks the caller.
  function sendLogToApi(level: 'info' | 'error', text: string) {
    void api('log/').post({ level, text });
  }

  const log: Logger = {
    info(text) {
      deps.console.info(text);
      sendLogToApi('info', text);
    },
    error(text) {
      deps.console.error(text);
      sendLogToApi('error', text);
    },
  };

  return { api, getDaemonToken, resetDaemonToken, log, sendLogToApi };
}

// The client of this page: the shell's HTTP plugin and commands.
const client = createApiClient({
  fetch: (url, init) => shellFetch(url, init),
  invoke: shellInvoke,
  console,
});

export const { api, getDaemonToken, resetDaemonToken, log, sendLogToApi } = client;
