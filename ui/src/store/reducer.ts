// Every change of the state record goes through the reducer: a named action computes the
// next record, any other type sets the field it names.
import type { State } from './state';

export interface Action {
  type: string;
  payload?: unknown;
}

export type NamedAction = (state: State, payload: unknown) => State;

interface PingResult {
  id: string;
  rtt: number;
}

// The named actions. Those of the speed test and of the LAN discovery arrive with their
// screens' modules; until then their frames leave the record as it is, and their names are
// never taken for fields.
export const namedActions: Record<string, NamedAction> = {
  deviceAdd: (state) => state,
  // A new map from the frame's list, a later entry of an id winning; targets missing from
  // the list lose their value.
  storePings: (state, payload) => {
    const ping: Record<string, number> = {};
    for (const r of payload as PingResult[]) ping[r.id] = r.rtt;
    return { ...state, ping };
  },
  speedTestInitAction: (state) => state,
  speedTestStageAction: (state) => state,
  speedTestProgressAction: (state) => state,
  speedTestFinishedAction: (state) => state,
};

export function reducer(state: State, action: Action): State {
  const named = Object.prototype.hasOwnProperty.call(namedActions, action.type) ? namedActions[action.type] : undefined;
  if (named) return named(state, action.payload);
  // Identity, not content: an equal but new object is a change.
  if (Object.is(state[action.type], action.payload) && action.type in state) return state;
  return { ...state, [action.type]: action.payload };
}
