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
