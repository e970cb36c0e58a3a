// The pages' local storage, shared by both windows (one origin): JSON items under fixed keys.

export type StorageKey =
  | 'acceptTermsAndConditions'
  | 'page'
  | 'theme'
  | 'speedTestResults'
  | 'pingTargets'
  | 'places'
  | 'wayspanConsoleSelected'
  | 'discoveryTable'
  | 'showLargeNetworkWarning';

export interface LocStorage<T> {
  // None (undefined) for an absent or empty item; any other text parsed as JSON, whose
  // failure is thrown (items are only ever written through set).
  get(): T | undefined;
  set(value: T): void;
}

export function locStorage<T = unknown>(key: StorageKey | (string & {}), storage: Storage = window.localStorage): LocStorage<T> {
  return {
    get() {
      const text = storage.getItem(key);
      if (text === null || text === '') return undefined;
      return JSON.parse(text) as T;
    },
    set(value) {
      storage.setItem(key, JSON.stringify(value));
    },
  };
}
