// The consumer of the service's frames: each type goes to the handler that turns it into
// store actions; other types are ignored without a word.
import type { Dispatch } from 'react';
import { log as pageLog, type Logger } from '../api/client';
import type { Action } from '../store/reducer';
import type { State } from '../store/state';

export type FrameType =
  | 'connection_statistics'
  | 'discovery'
  | 'ping_result'
  | 'speed_started'
  | 'speed_stage'
  | 'speed_progress'
  | 'speed_finished';

export interface FrameContext {
  state: State;
  dispatch: Dispatch<Action>;
  log: Logger;
}

export type FrameHandler = (payload: unknown, ctx: FrameContext) => void;
export type FrameHandlers = Partial<Record<FrameType, FrameHandler>>;

// Not absent, null, false or the empty text; an empty list is present.
export function isPresent(payload: unknown): boolean {
  return payload !== undefined && payload !== null && payload !== false && payload !== '';
}

// A handler that sends one named action with the payload when it is present, and logs its
// own failure with `failure` before the error.
export function actionHandler(action: string, failure: string): FrameHandler {
  return (payload, ctx) => {
    try {
      if (isPresent(payload)) ctx.dispatch({ type: action, payload });
    } catch (e) {
      ctx.log.error(`${failure}${e instanceof Error ? e.message : String(e)}`);
    }
  };
}

// The handlers of the frames whose work is one store action. "discovery" and
// "connection_statistics" do more (device records, VPN rates): their screens' modules
// hand in their handlers.
export const frameHandlers: FrameHandlers = {
  ping_result: actionHandler('storePings', 'Error handling ping result: '),
  speed_started: actionHandler('speedTestInitAction', 'Error handling speed init: '),
  speed_stage: actionHandler('speedTestStageAction', 'Error handling speed stage: '),
  speed_progress: actionHandler('speedTestProgressAction', 'Error handling speed progress: '),
  speed_finished: actionHandler('speedTestFinishedAction', 'Error handling speed finished: '),
};

// The consumer for the event socket; `context` gives the latest state and dispatch at
// each frame.
export function createFrameDispatcher(
  context: () => { state: State; dispatch: Dispatch<Action> },
  handlers: FrameHandlers = frameHandlers,
  log: Logger = pageLog,
): (frame: unknown) => void {
  return (frame) => {
    if (frame === null || typeof frame !== 'object') return;
    const { type, payload } = frame as { type?: unknown; payload?: unknown };
    if (typeof type !== 'string' || !Object.prototype.hasOwnProperty.call(handlers, type)) return;
    const handler = handlers[type as FrameType];
    handler?.(payload, { ...context(), log });
  };
}
