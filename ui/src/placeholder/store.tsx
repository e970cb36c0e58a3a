// Stand-in for the page store: one record, field actions only.
import { createContext, useContext, useReducer, type Dispatch, type ReactNode } from 'react';

export interface Action {
  type: string;
  payload?: unknown;
}

export type State = Record<string, unknown> & {
  acceptTermsAndConditions: boolean | null;
  theme: 'light' | 'dark' | null;
  wayspanConnectionStatus: { state?: string; statistics?: { rx?: number } } | null;
};

export const initialState: State = { acceptTermsAndConditions: null, theme: null, wayspanConnectionStatus: null };

export function reducer(state: State, action: Action): State {
  if (Object.is(state[action.type], action.payload)) return state;
  return { ...state, [action.type]: action.payload };
}

const StoreContext = createContext<[State, Dispatch<Action>] | null>(null);

export function Store({ children }: { children: ReactNode }) {
  const value = useReducer(reducer, initialState);
  return <StoreContext.Provider value={value}>{children}</StoreContext.Provider>;
}

export function useStore(): [State, Dispatch<Action>] {
  const value = useContext(StoreContext);
  if (!value) throw new Error('useStore must be used within a Store');
  return value;
}

export function locStorage(key: string) {
  return {
    get(): unknown {
      const text = localStorage.getItem(key);
      return text === null || text === '' ? undefined : JSON.parse(text);
    },
    set(value: unknown) {
      localStorage.setItem(key, JSON.stringify(value));
    },
  };
}
