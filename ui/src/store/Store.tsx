// The store of one page instance: its provider and the two accessors every screen uses.
import { createContext, useContext, useMemo, useReducer, type Dispatch, type ReactNode } from 'react';
import { reducer, type Action } from './reducer';
import { initialState, type State } from './state';

type StoreValue = readonly [State, Dispatch<Action>];

const StoreContext = createContext<StoreValue | null>(null);

export function Store({ children }: { children?: ReactNode }) {
  const [state, dispatch] = useReducer(reducer, undefined, initialState);
  const value = useMemo(() => [state, dispatch] as const, [state]);
  return <StoreContext.Provider value={value}>{children}</StoreContext.Provider>;
}

// The pair (state, dispatch) of the enclosing store.
export function useStore(): StoreValue {
  const value = useContext(StoreContext);
  if (value === null) throw new Error('useStore outside a Store');
  return value;
}

// selector(state), recomputed when the record or the selector changes.
export function useStoreSelector<T>(selector: (state: State) => T): T {
  const [state] = useStore();
  return useMemo(() => selector(state), [state, selector]);
}
