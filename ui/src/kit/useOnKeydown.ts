import { useEffect, useRef } from 'react';

// Runs `callback` for window key events whose code equals `key` (an event without a code
// also counts) while `active`, and swallows those events. The callback that runs is the one
// given when the hook last became active.
export function useOnKeydown(key: string, callback: (e: KeyboardEvent) => void, active = true) {
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => {
    if (!active) return;
    const run = latest.current;
    const onKey = (e: KeyboardEvent) => {
      if (e.code && e.code !== key) return;
      run(e);
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [key, active]);
}
