// @vitest-environment happy-dom
import { act, cleanup, render } from '@testing-library/react';
import { createElement, useCallback } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useWsClient } from '../socket/useWsClient';
import type { Consumer, WsClient } from '../socket/wsClient';
import type { Action } from './reducer';
import { snapshotText, useStoreSnapshot } from './snapshot';
import { Store, useStore, useStoreSelector } from './Store';
import type { State } from './state';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// Renders `probe` inside a Store and hands back the latest state and dispatch.
function mount(probe: (state: State) => void = () => {}) {
  const seen: { state?: State; dispatch?: (a: Action) => void; renders: number } = { renders: 0 };
  function Probe() {
    const [state, dispatch] = useStore();
    seen.state = state;
    seen.dispatch = dispatch;
    seen.renders++;
    probe(state);
    return null;
  }
  const view = render(createElement(Store, null, createElement(Probe)));
  return { seen, view };
}

describe('Store', () => {
  it('gives every screen the record and the dispatch, and selectors follow it', () => {
    const selected: unknown[] = [];
    function Selecting() {
      const select = useCallback((s: State) => s.ping, []);
      selected.push(useStoreSelector(select));
      return null;
    }
    const { seen } = mount();
    render(createElement(Store, null, createElement(Selecting)));
    expect(seen.state!.appState).toEqual({ isOnline: true, isServiceOnline: true });
    const before = seen.renders;
    act(() => seen.dispatch!({ type: 'appState', payload: seen.state!.appState }));
    expect(seen.renders).toBe(before);
    act(() => seen.dispatch!({ type: 'storePings', payload: [{ id: 'gw', rtt: 7 }] }));
    expect(seen.state!.ping).toEqual({ gw: 7 });
    expect(() => render(createElement(Selecting))).toThrow('useStore outside a Store');
    expect(selected[0]).toEqual({});
  });
});

describe('useWsClient', () => {
  it('opens the socket while mounted and dispatches its frames into the store', () => {
    let consumer: Consumer | null = null;
    const client: WsClient = {
      startWsClient: vi.fn((c: Consumer) => void (consumer = c)),
      stopWsClient: vi.fn(() => void (consumer = null)),
    };
    const statesSeenByHandler: unknown[] = [];
    const { seen, view } = mount(() =>
      useWsClient(
        {
          connection_statistics: (payload, ctx) => {
            statesSeenByHandler.push(ctx.state.ping);
            ctx.dispatch({ type: 'wayspanConnectionStatus', payload });
          },
        },
        client,
      ),
    );
    expect(client.startWsClient).toHaveBeenCalledTimes(1);
    act(() => consumer!({ type: 'ping_result', payload: [{ id: '8.8.8.8', rtt: 12 }] }));
    expect(seen.state!.ping).toEqual({ '8.8.8.8': 12 });
    act(() => consumer!({ type: 'connection_statistics', payload: { invitationSecret: 's', rx: 1, tx: 2 } }));
    expect(statesSeenByHandler).toEqual([{ '8.8.8.8': 12 }]);
    expect(seen.state!.wayspanConnectionStatus).toEqual({ invitationSecret: 's', rx: 1, tx: 2 });
    view.unmount();
    expect(client.stopWsClient).toHaveBeenCalledTimes(1);
    expect(consumer).toBeNull();
  });
});

describe('useStoreSnapshot', () => {
  it('writes 1 s after the last change of a member, only when the text differs', async () => {
    vi.useFakeTimers();
    const writes: string[] = [];
    const { seen } = mount((state) => useStoreSnapshot(state, async (t) => void writes.push(t)));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(writes).toEqual([snapshotText(seen.state!)]);

    // Not a member: nothing.
    act(() => seen.dispatch!({ type: 'hostname', payload: 'pc' }));
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(writes).toHaveLength(1);

    // An equal new record restarts the quiet time but writes nothing.
    act(() => seen.dispatch!({ type: 'appState', payload: { isOnline: true, isServiceOnline: true } }));
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(writes).toHaveLength(1);

    // Changes in a row: one write, 1 s after the last.
    act(() => seen.dispatch!({ type: 'isWifiOff', payload: true }));
    await act(() => vi.advanceTimersByTimeAsync(600));
    act(() => seen.dispatch!({ type: 'theme', payload: 'dark' }));
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(writes).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(writes).toHaveLength(2);
    expect(JSON.parse(writes[1])).toMatchObject({ isWifiOff: true, theme: 'dark' });
  });
});
