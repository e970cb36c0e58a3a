// The pages' periodic job: run at once and then every `delay` ms, never overlapping itself.
import { useEffect, useRef } from 'react';
import { failureText, log } from '../api/client';

export function useInterval(callback: () => unknown, delay: number | null | undefined, shouldTick = true) {
  const latest = useRef(callback);
  latest.current = callback;
  // Shared by the timers of one owner, so a restarted timer does not overlap a run that the
  // previous one started.
  const running = useRef(false);

  useEffect(() => {
    if (!shouldTick || delay === null || delay === undefined) return;
    const tick = async () => {
      if (running.current) return;
      running.current = true;
      try {
        await latest.current();
      } catch (e) {
        log.error(`Error running useInterval: ${failureText(e)}`);
      } finally {
        running.current = false;
      }
    };
    void tick();
    const timer = setInterval(() => void tick(), delay);
    return () => clearInterval(timer);
  }, [delay, shouldTick]);
}
