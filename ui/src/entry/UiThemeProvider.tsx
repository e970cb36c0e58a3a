import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { ThemeProvider } from 'styled-components';
import { MotifContext, type Motif } from '../kit';
import { locStorage } from '../store/locStorage';
import { useStore } from '../store/Store';
import { onSystemThemeChanged, setTrayIcon, systemTheme } from './window';

export type ThemeSetting = 'light' | 'dark' | 'system';

export function readThemeSetting(): ThemeSetting {
  try {
    const stored = locStorage('theme').get();
    return stored === 'light' || stored === 'dark' ? stored : 'system';
  } catch {
    return 'system';
  }
}

export function isWayspanOn(status: { state?: string; statistics?: { rx?: number } } | null | undefined): boolean {
  return status?.state === 'connection.state.established' && (status.statistics?.rx ?? 0) > 0;
}

type MotifPair = readonly [Motif, (motif: Motif) => void];
const UiMotifContext = createContext<MotifPair | null>(null);

// (motif, setMotif) of the enclosing UiThemeProvider.
export function useMotif(): MotifPair {
  const pair = useContext(UiMotifContext);
  if (!pair) throw new Error('useMotif must be used within a UiThemeProvider');
  return pair;
}

export function UiThemeProvider({ children }: { children: ReactNode }) {
  const [state, dispatch] = useStore();
  const [motif, setMotif] = useState<Motif>(() => {
    const setting = readThemeSetting();
    return setting === 'system' ? 'light' : setting;
  });
  const vpnOn = useRef(false);
  vpnOn.current = isWayspanOn(state.wayspanConnectionStatus);

  useEffect(() => {
    let live = true;
    const first = motif;
    systemTheme().then((system) => {
      if (!live) return;
      const setting = readThemeSetting();
      const inForce = setting === 'system' ? (system ?? first) : setting;
      setMotif(inForce);
      dispatch({ type: 'theme', payload: inForce });
      setTrayIcon(system ?? inForce, vpnOn.current);
    });
    const stop = onSystemThemeChanged((system) => {
      if (system && readThemeSetting() === 'system') {
        setMotif(system);
        // The pop-up draws in the snapshot's theme: without this it opened in the old motif.
        dispatch({ type: 'theme', payload: system });
      }
      setTrayIcon(system ?? 'light', vpnOn.current);
    });
    return () => {
      live = false;
      stop();
    };
    // Once, when the window's pages start.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const pair = useMemo(() => [motif, setMotif] as const, [motif]);
  const styledTheme = useMemo(() => ({ motif }), [motif]);
  return (
    <UiMotifContext.Provider value={pair}>
      <MotifContext.Provider value={motif}>
        <ThemeProvider theme={styledTheme}>{children}</ThemeProvider>
      </MotifContext.Provider>
    </UiMotifContext.Provider>
  );
}
