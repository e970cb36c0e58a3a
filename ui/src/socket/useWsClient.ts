// The main layout's event socket: open while the layout is shown, every frame dispatched
// into the store with the latest state.
import { useEffect, useRef } from 'react';
import { useStore } from '../store/Store';
import { createFrameDispatcher, frameHandlers, type FrameHandlers } from './frames';
import { startWsClient as start, stopWsClient as stop, type WsClient } from './wsClient';

const pageClient: WsClient = { startWsClient: start, stopWsClient: stop };

// `handlers` adds the handlers of the screens (discovery, VPN statistics) to the table.
export function useWsClient(handlers: FrameHandlers = {}, client: WsClient = pageClient) {
  const [state, dispatch] = useStore();
  const latest = useRef({ state, dispatch, handlers });
  latest.current = { state, dispatch, handlers };

  useEffect(() => {
    client.startWsClient((frame) => {
      const { handlers: screens, ...context } = latest.current;
      createFrameDispatcher(() => context, { ...frameHandlers, ...screens })(frame);
    });
    return () => client.stopWsClient();
  }, [client]);
}
