// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../testing/fakeShell';

// The module asks for the cache folder once: each case starts with a fresh one.
async function load() {
  vi.resetModules();
  return import('.');
}

afterEach(() => vi.restoreAllMocks());

const shellWithCache = (cache: string | Error) =>
  installFakeShell((command, args) => {
    if (command === 'plugin:path|resolve_directory') return args.directory === 'cache' ? cache : new Error('not asked for');
    if (command === 'plugin:path|join') return (args.paths as string[]).join('/');
    return null;
  });

describe('getIconPath', () => {
  it('gives the asset address of the cached picture of a record or an id', async () => {
    shellWithCache('/home/u/.cache');
    const { getIconPath, injectWithZemradb, processZEMRADBFileDevices } = await load();
    const want = `asset://localhost/${encodeURIComponent('/home/u/.cache/com.tivoran.desktop/assets/devices/ic-a.png')}`;
    expect(await getIconPath({ icon: { id: 'ic-a' } })).toBe(want);
    expect(await getIconPath('ic-a')).toBe(want);
    const db = processZEMRADBFileDevices([{ shortnames: ['A'], icon: { id: 'ic-a' } }]);
    expect((await injectWithZemradb({ model: 'A' } as { model: string; img?: unknown }, db)).img).toBe(want);
  });

  it.each([
    ['a cache folder the shell cannot name', 'ic-a', new Error('no cache folder'), 'Error getting icon path: no cache folder'],
    ['an id that climbs out', '../../x', '/home/u/.cache', 'Error getting icon path: unsafe picture id "../../x"'],
    ['a record without an id', { icon: {} }, '/home/u/.cache', 'Error getting icon path: unsafe picture id undefined'],
  ])('%s gives "" and one error line', async (_, of, cache, line) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const shell = shellWithCache(cache);
    const { getIconPath } = await load();
    expect(await getIconPath(of)).toBe('');
    expect(error.mock.calls).toEqual([[line]]);
    expect(shell.calls.some(([c]) => c === 'plugin:path|join')).toBe(false);
  });
});

describe('syncZemradb through the shell', () => {
  it('bounds the document fetch in time and size: a host announcing too much is dropped unread', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const shell = installFakeShell((command, args) => {
      if (command === 'plugin:fs|exists') return true;
      if (command === 'plugin:fs|read_text_file') return new Error('failed to read: No such file or directory');
      if (command === 'plugin:http|fetch') return (args.clientConfig as { url: string }).url.includes('public.json') ? 1 : 2;
      if (command === 'plugin:http|fetch_send') return { status: 200, statusText: 'OK', url: '', headers: [['Content-Length', '20000000']] };
      return null;
    });
    const { syncZemradb } = await load();
    expect(await syncZemradb()).toBeUndefined();
    const fetch = shell.calls.find(([c, a]) => c === 'plugin:http|fetch' && String((a.clientConfig as { url: string }).url).endsWith('/fingerprint/zemra/public.json'));
    expect(fetch?.[1].clientConfig).toMatchObject({ method: 'GET', connectTimeout: 30_000, headers: [] });
    expect(shell.calls.filter(([c]) => c === 'plugin:http|fetch_read_body' || c === 'plugin:http|fetch_cancel_body').map(([c, a]) => [c, a.rid])).toContainEqual(['plugin:http|fetch_cancel_body', 1]);
    expect(error.mock.calls.map(([l]) => l)).toContain('Error loading remote zemradb file: the answer of 20000000 bytes exceeds the bound of 16777216 bytes');
    expect(shell.calls.some(([c]) => c.startsWith('plugin:fs|write'))).toBe(false);
  });
});
