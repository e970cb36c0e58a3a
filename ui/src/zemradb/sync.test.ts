import { describe, expect, it } from 'vitest';
import type { Result } from '../api/client';
import { ICON_CHUNK_PAUSE_MS, ICON_TIMEOUT_MS, localZemradbDevices, syncZemradb, type SyncDeps } from './sync';
import { zemradbIconPath, zemradbPath, type ZemradbDevice } from './zemradb';

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const DOC_URL = 'https://static.tivoran.example/fingerprint/zemra/public.json';
const iconUrl = (id: string, size: number) => `https://static.tivoran.example/fingerprint/zemra/icons/${id}_${size}x${size}.png`;
const decoder = new TextDecoder();

const device = (id: string, name: string, resolutions: Array<[number, number]> = [[51, 51], [512, 512], [1024, 1024]]): ZemradbDevice => ({
  shortnames: [name],
  product: { name: `${name} long`, abbrev: name },
  icon: { id, resolutions },
});

// The static-content host: the document (or its failure) and a picture for every id.
type Picture = (id: string, size: number) => Result<Uint8Array> | Promise<Result<Uint8Array>>;

// A cache folder in memory, the host, the log and the waits, as the synchronisation sees them.
function rig() {
  const files = new Map<string, Uint8Array>();
  const dirs = new Set<string>();
  const fetched: string[] = [];
  const lines: string[] = [];
  const sleeps: number[] = [];
  const host = {
    doc: undefined as Result<unknown> | undefined,
    picture: ((_id, _size) => ({ data: PNG })) as Picture,
    writeFails: false,
    // Whether the 10 s bound of a picture fetch passes.
    boundPasses: false,
  };
  const parent = (p: string) => p.slice(0, p.lastIndexOf('/'));
  const deps: SyncDeps = {
    host: 'https://static.tivoran.example',
    fs: {
      exists: async (p) => files.has(p) || dirs.has(p),
      mkdir: async (p) => {
        for (let d = p; d; d = parent(d)) dirs.add(d);
      },
      readTextFile: async (p) => {
        const f = files.get(p);
        if (!f) throw `failed to open file at path: ${p}`;
        return decoder.decode(f);
      },
      writeFile: async (p, data) => {
        if (host.writeFails) throw 'disk full';
        if (!dirs.has(parent(p))) throw `no folder for ${p}`;
        files.set(p, data);
      },
    },
    getJson: async (url) => {
      fetched.push(url);
      return host.doc ?? { error: 'error sending request: connection refused' };
    },
    getBytes: async (url) => {
      fetched.push(url);
      const m = /icons\/(.*)_(\d+)x\d+\.png$/.exec(url)!;
      return host.picture(decodeURIComponent(m[1]), Number(m[2]));
    },
    log: { info: (t) => lines.push(`info ${t}`), error: (t) => lines.push(`error ${t}`) },
    sleep: (ms) => {
      sleeps.push(ms);
      if (ms !== ICON_TIMEOUT_MS) return Promise.resolve();
      // A bound that passes does so after the fetches that answer at once.
      return host.boundPasses ? new Promise((resolve) => setTimeout(resolve, 0)) : new Promise(() => {});
    },
    now: () => 0,
  };
  const publish = (version: unknown, devices: unknown) => (host.doc = { data: { version, devices } });
  const cached = () => {
    const f = files.get(zemradbPath);
    return f ? (JSON.parse(decoder.decode(f)) as { version: string; data: { version: string } }) : undefined;
  };
  const pictures = () => [...files.keys()].filter((p) => p !== zemradbPath).sort();
  const reset = () => {
    fetched.length = 0;
    lines.length = 0;
    sleeps.length = 0;
  };
  return { deps, files, host, fetched, lines, sleeps, publish, cached, pictures, reset, errors: () => lines.filter((l) => l.startsWith('error')) };
}

const v1 = [device('ic-a', 'A'), device('ic-b', 'B', [[100, 100], [257, 257]]), device('ic-c', 'C')];

describe('syncZemradb', () => {
  it('an empty cache: the document and every picture are cached, the table answered after the pictures', async () => {
    const r = rig();
    r.publish('v1', v1);
    const table = await syncZemradb(r.deps);
    expect(r.cached()).toEqual({ version: 'v1', data: { version: 'v1', devices: v1 } });
    expect(r.fetched).toEqual([DOC_URL, iconUrl('ic-a', 512), iconUrl('ic-b', 257), iconUrl('ic-c', 512)]);
    expect(r.pictures()).toEqual(['ic-a', 'ic-b', 'ic-c'].map((id) => `${zemradbIconPath}/${id}.png`));
    expect(r.files.get(`${zemradbIconPath}/ic-a.png`)).toEqual(PNG);
    expect([...table!.keys()]).toEqual(['A', 'A long', 'B', 'B long', 'C', 'C long']);
    expect(r.lines).toEqual([
      'info Starting ZEMRADB sync process',
      `error Error loading local zemradb file: failed to open file at path: ${zemradbPath}`,
      'info Syncing ZEMRADB - new version detected: v1',
      'info ZEMRADB data saved locally, now downloading icons',
      'info saveDevicesIcon took 0ms',
      'info Syncing ZEMRADB done',
    ]);
  });

  it('the same version again: only the document is fetched and nothing is written', async () => {
    const r = rig();
    r.publish('v1', v1);
    await syncZemradb(r.deps);
    const before = new Map(r.files);
    r.reset();
    const table = await syncZemradb(r.deps);
    expect(r.fetched).toEqual([DOC_URL]);
    expect(r.files).toEqual(before);
    expect(table!.get('B')).toEqual(v1[1]);
    expect(r.lines).toContain('info ZEMRADB is up to date processing local file');
  });

  it('a new version replaces the file and fetches only the pictures whose id changed or is new', async () => {
    const r = rig();
    r.publish('v1', v1);
    await syncZemradb(r.deps);
    r.reset();
    // B's picture changes, C leaves, D comes; A is unchanged.
    const v2 = [device('ic-a', 'A'), device('ic-b2', 'B'), device('ic-d', 'D')];
    r.publish('v2', v2);
    const table = await syncZemradb(r.deps);
    expect(r.cached()!.version).toBe('v2');
    expect(r.fetched).toEqual([DOC_URL, iconUrl('ic-b2', 512), iconUrl('ic-d', 512)]);
    // Pictures of models that left stay.
    expect(r.pictures()).toContain(`${zemradbIconPath}/ic-c.png`);
    expect(table!.has('C')).toBe(false);
    expect(await localZemradbDevices(r.deps)).toEqual(table);
  });

  it('no network and no cache: no table; the next start with network fetches everything', async () => {
    const r = rig();
    expect(await syncZemradb(r.deps)).toBeUndefined();
    expect(r.files.size).toBe(0);
    expect(r.errors()).toContain('error Error loading remote zemradb file: error sending request: connection refused');
    r.reset();
    r.publish('v1', v1);
    expect((await syncZemradb(r.deps))?.size).toBe(6);
    expect(r.pictures()).toHaveLength(3);
  });

  it('a cache file that cannot be parsed counts as missing and is replaced', async () => {
    const r = rig();
    r.publish('v1', v1);
    await syncZemradb(r.deps);
    r.files.set(zemradbPath, new TextEncoder().encode('{"version":"v1","data":'));
    r.reset();
    await syncZemradb(r.deps);
    expect(r.cached()!.version).toBe('v1');
    expect(r.lines).toContain('info Syncing ZEMRADB - new version detected: v1');
  });

  // Whatever the host sends, a good cache keeps serving and one line says why.
  it.each([
    ['not JSON', { error: 'Unexpected token \u0000 in JSON at position 12' }, 'Unexpected token \u0000 in JSON at position 12'],
    ['huge', { error: 'the answer of 52428800 bytes exceeds the bound of 16777216 bytes' }, 'the answer of 52428800 bytes exceeds the bound of 16777216 bytes'],
    ['unreachable', { error: 'error sending request: timed out' }, 'error sending request: timed out'],
    ['a version that is not text', { data: { version: 2, devices: [] } }, 'its version is not text'],
    ['devices that are not a list', { data: { version: 'v9', devices: { a: 1 } } }, 'its devices are not a list'],
    ['no devices', { data: { version: 'v9' } }, 'its devices are not a list'],
    ['not an object', { data: ['v9'] }, 'the document is not an object'],
    ['null', { data: null }, 'the document is not an object'],
  ])('a published document that is %s leaves the cache serving', async (_, answer, why) => {
    const r = rig();
    r.publish('v1', v1);
    const good = await syncZemradb(r.deps);
    const before = new Map(r.files);
    r.reset();
    r.host.doc = answer as Result<unknown>;
    expect(await syncZemradb(r.deps)).toEqual(good);
    expect(r.files).toEqual(before);
    expect(r.fetched).toEqual([DOC_URL]);
    expect(r.errors()).toEqual([`error Error loading remote zemradb file: ${why}`]);
  });

  it('a failed write of the cache file is logged and the pass goes on', async () => {
    const r = rig();
    r.publish('v1', v1);
    r.host.writeFails = true;
    expect((await syncZemradb(r.deps))?.size).toBe(6);
    expect(r.errors()).toEqual([
      `error Error loading local zemradb file: failed to open file at path: ${zemradbPath}`,
      'error Error saving ZEMRADB file locally: disk full',
      ...['ic-a', 'ic-b', 'ic-c'].map((id) => `error Failed to write icon file for ${id}: disk full`),
    ]);
  });
});

describe('picture pass', () => {
  it.each([
    ['an error answer', { error: '404: undefined' }, '404: undefined'],
    ['an empty answer', { data: new Uint8Array() }, 'empty answer'],
    ['an answer that is not a PNG', { data: new TextEncoder().encode('<html>not found</html>') }, 'the answer is not a PNG picture'],
    ['a huge answer', { error: 'the answer of 52428800 bytes exceeds the bound of 4194304 bytes' }, 'the answer of 52428800 bytes exceeds the bound of 4194304 bytes'],
  ])('%s is tried three times 50 ms apart, never written, and the pass goes on', async (_, answer, cause) => {
    const r = rig();
    r.publish('v1', v1);
    r.host.picture = (id) => (id === 'ic-b' ? (answer as Result<Uint8Array>) : { data: PNG });
    await syncZemradb(r.deps);
    expect(r.fetched.filter((u) => u.includes('ic-b'))).toHaveLength(3);
    expect(r.sleeps.filter((ms) => ms !== ICON_TIMEOUT_MS)).toEqual([50, 50]);
    expect(r.errors().slice(1)).toEqual([
      `error Error downloading icon for ic-b, retries left: 2: ${cause}`,
      `error Error downloading icon for ic-b, retries left: 1: ${cause}`,
      'error Failed to download icon for ic-b after multiple attempts',
    ]);
    expect(r.pictures()).toEqual([`${zemradbIconPath}/ic-a.png`, `${zemradbIconPath}/ic-c.png`]);
  });

  it.each(['../../../.bashrc', 'a/b', 'a\\b', '..', 'x\u0000y', 'x\ny'])('the picture id %j is never fetched nor written', async (id) => {
    const r = rig();
    r.publish('v1', [device(id, 'X'), device('ic-a', 'A')]);
    const table = await syncZemradb(r.deps);
    expect(table!.has('X')).toBe(true);
    expect(r.fetched).toEqual([DOC_URL, iconUrl('ic-a', 512)]);
    expect(r.pictures()).toEqual([`${zemradbIconPath}/ic-a.png`]);
    expect(r.errors().slice(1)).toEqual([`error Unexpected error in getDeviceIcon for unknown device: unsafe picture id ${JSON.stringify(id)}`]);
  });

  it('61 pictures are fetched 30 at a time, with a pause between chunks', async () => {
    const r = rig();
    const many = Array.from({ length: 61 }, (_, i) => device(`ic-${i}`, `M${i}`));
    r.publish('v1', many);
    let inFlight = 0;
    const chunks: number[] = [];
    const waiting: Array<() => void> = [];
    r.host.picture = () =>
      new Promise((resolve) => {
        inFlight++;
        waiting.push(() => {
          inFlight--;
          resolve({ data: PNG });
        });
      });
    const done = syncZemradb(r.deps);
    for (let i = 0; i < 3; i++) {
      await expect.poll(() => waiting.length).toBeGreaterThan(0);
      await new Promise((resolve) => setTimeout(resolve, 0));
      chunks.push(inFlight);
      waiting.splice(0).forEach((release) => release());
    }
    await done;
    expect(chunks).toEqual([30, 30, 1]);
    expect(r.sleeps.filter((ms) => ms === ICON_CHUNK_PAUSE_MS)).toHaveLength(2);
    expect(r.pictures()).toHaveLength(61);
  });

  it('a picture past its 10 s bound is logged and the pass ends without it', async () => {
    const r = rig();
    r.publish('v1', v1);
    r.host.boundPasses = true;
    r.host.picture = (id) => (id === 'ic-c' ? new Promise(() => {}) : { data: PNG });
    expect((await syncZemradb(r.deps))?.size).toBe(6);
    expect(r.errors().slice(1)).toEqual(['error Failed to get device icon: Download timeout']);
  });

  it('records without a picture id or a listed size need nothing', async () => {
    const r = rig();
    r.publish('v1', [{ shortnames: ['N'] }, device('ic-e', 'E', []), device('ic-a', 'A')]);
    await syncZemradb(r.deps);
    expect(r.fetched).toEqual([DOC_URL, iconUrl('ic-a', 512)]);
    expect(r.errors()).toHaveLength(1);
  });
});
