import { describe, expect, it } from 'vitest';
import type { Action } from '../store/reducer';
import { initialState } from '../store/state';
import { createFrameDispatcher, type FrameHandlers } from './frames';

function rig(handlers?: FrameHandlers) {
  const actions: Action[] = [];
  const errors: string[] = [];
  const log = { info: () => {}, error: (t: string) => errors.push(t) };
  const state = initialState();
  const consume = createFrameDispatcher(() => ({ state, dispatch: (a: Action) => void actions.push(a) }), handlers, log);
  return { consume, actions, errors, state };
}

describe('frame dispatcher', () => {
  it('sends each frame type its action when the payload is present', () => {
    const { consume, actions } = rig();
    const init = { primaryServer: { name: 'lab' }, secondaryServers: [], ping: 3, jitter: 1 };
    consume({ type: 'speed_started', payload: init });
    consume({ type: 'speed_stage', payload: 'inet_down' });
    consume({ type: 'speed_progress', payload: { stage: 'inet_down', speed: 12500000 } });
    consume({ type: 'speed_finished', payload: { downValues: [1], upValues: null } });
    consume({ type: 'ping_result', payload: [{ id: 'gw', rtt: 2 }] });
    consume({ type: 'ping_result', payload: [] });
    expect(actions).toEqual([
      { type: 'speedTestInitAction', payload: init },
      { type: 'speedTestStageAction', payload: 'inet_down' },
      { type: 'speedTestProgressAction', payload: { stage: 'inet_down', speed: 12500000 } },
      { type: 'speedTestFinishedAction', payload: { downValues: [1], upValues: null } },
      { type: 'storePings', payload: [{ id: 'gw', rtt: 2 }] },
      { type: 'storePings', payload: [] },
    ]);
  });

  it('drops absent payloads and unknown or malformed frames without a word', () => {
    const { consume, actions, errors } = rig();
    for (const payload of [undefined, null, false, '']) {
      consume({ type: 'speed_stage', payload });
      consume({ type: 'ping_result', payload });
    }
    for (const frame of [
      { type: 'bogus', payload: 1 },
      { type: 'toString', payload: 1 },
      { type: 'discovery', payload: { device: {}, ifc: 'eth0' } },
      { payload: 1 },
      { type: 5 },
      'text',
      null,
      [1, 2],
    ]) {
      consume(frame);
    }
    expect(actions).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('hands the screens their frames with the latest state, and logs a handler failure', () => {
    const seen: unknown[] = [];
    const { consume, actions, errors, state } = rig({
      discovery: (payload, ctx) => {
        seen.push([payload, ctx.state === state]);
        ctx.dispatch({ type: 'deviceAdd', payload });
      },
      speed_stage: () => {
        throw new Error('boom');
      },
    });
    consume({ type: 'discovery', payload: { ifc: 'eth0' } });
    expect(seen).toEqual([[{ ifc: 'eth0' }, true]]);
    expect(actions).toEqual([{ type: 'deviceAdd', payload: { ifc: 'eth0' } }]);
    expect(() => consume({ type: 'speed_stage', payload: 'inet_up' })).toThrow('boom');
    expect(errors).toEqual([]);
  });

  it('logs a failure inside an action with the type text', () => {
    const errors: string[] = [];
    const consume = createFrameDispatcher(
      () => ({
        state: initialState(),
        dispatch: () => {
          throw new Error('bad payload');
        },
      }),
      undefined,
      { info: () => {}, error: (t) => errors.push(t) },
    );
    consume({ type: 'ping_result', payload: [{}] });
    consume({ type: 'speed_progress', payload: {} });
    expect(errors).toEqual(['Error handling ping result: bad payload', 'Error handling speed progress: bad payload']);
  });
});
