import { describe, expect, it } from 'vitest';
import { locStorage } from './locStorage';
import { namedActions, reducer } from './reducer';
import { snapshotText } from './snapshot';
import { initialState } from './state';

describe('reducer', () => {
  it('sets the field a field action names, by identity', () => {
    const s0 = initialState();
    const same = reducer(s0, { type: 'appState', payload: s0.appState });
    expect(same).toBe(s0);
    const equal = reducer(s0, { type: 'appState', payload: { isOnline: true, isServiceOnline: true } });
    expect(equal).not.toBe(s0);
    expect(equal.appState).toEqual(s0.appState);
    expect(s0.appState).not.toBe(equal.appState);
    // The same primitive again changes nothing.
    const off = reducer(equal, { type: 'isWifiOff', payload: true });
    expect(reducer(off, { type: 'isWifiOff', payload: true })).toBe(off);
    // A field no screen reads is created and kept.
    const extra = reducer(off, { type: 'somethingNew', payload: 1 });
    expect(extra.somethingNew).toBe(1);
    expect(off.somethingNew).toBeUndefined();
    // Fields absent at start are created by their first action, also with none.
    expect('hostname' in reducer(s0, { type: 'hostname', payload: undefined })).toBe(true);
    expect(reducer(s0, { type: 'connectedWifi', payload: undefined })).toBe(s0);
  });

  it('replaces the pings by the frame list, the later entry of an id winning', () => {
    let s = reducer(initialState(), {
      type: 'storePings',
      payload: [
        { id: 'gw', rtt: 3 },
        { id: 'dns', rtt: 12 },
        { id: 'gw', rtt: 4 },
      ],
    });
    expect(s.ping).toEqual({ gw: 4, dns: 12 });
    s = reducer(s, { type: 'storePings', payload: [{ id: 'dns', rtt: 9 }] });
    expect(s.ping).toEqual({ dns: 9 });
    expect(reducer(s, { type: 'storePings', payload: [] }).ping).toEqual({});
  });

  it('never takes a named action for a field', () => {
    const s0 = initialState();
    for (const type of Object.keys(namedActions).filter((t) => t !== 'storePings')) {
      const s = reducer(s0, { type, payload: { x: 1 } });
      expect(s[type], type).toBeUndefined();
    }
    // Names inherited by every object are fields like any other.
    const s = reducer(s0, { type: 'toString', payload: 'x' });
    expect(s.toString).toBe('x');
  });
});

describe('snapshot', () => {
  it('holds the eleven members of a fresh main window, without the ones that are none', () => {
    const s = { ...initialState(), theme: 'dark' as const, speedTestResults: [1], hostname: 'pc' };
    expect(JSON.parse(snapshotText(s))).toEqual({
      theme: 'dark',
      appState: { isOnline: true, isServiceOnline: true },
      errorGlobal: null,
      isWifiDisconnected: false,
      isWifiOff: false,
      noLocationPermissions: false,
      profile: null,
      wayspanConnectionStatus: null,
      wayspanConsoles: null,
      interfaces: null,
    });
    expect(snapshotText({ ...s, connectedWifi: { ssid: 'lab' } })).toContain('"connectedWifi":{"ssid":"lab"}');
  });
});

describe('locStorage', () => {
  function memory(): Storage {
    const m = new Map<string, string>();
    return {
      getItem: (k) => m.get(k) ?? null,
      setItem: (k, v) => void m.set(k, v),
      removeItem: (k) => void m.delete(k),
      clear: () => m.clear(),
      key: (i) => [...m.keys()][i] ?? null,
      get length() {
        return m.size;
      },
    };
  }

  it('stores JSON text and reads none for absent or empty items', () => {
    const storage = memory();
    const page = locStorage<string>('page', storage);
    expect(page.get()).toBeUndefined();
    page.set('lan');
    expect(storage.getItem('page')).toBe('"lan"');
    expect(page.get()).toBe('lan');
    storage.setItem('places', '');
    expect(locStorage('places', storage).get()).toBeUndefined();
    locStorage('acceptTermsAndConditions', storage).set(true);
    expect(locStorage('acceptTermsAndConditions', storage).get()).toBe(true);
    storage.setItem('theme', 'dark');
    expect(() => locStorage('theme', storage).get()).toThrow(SyntaxError);
  });
});
