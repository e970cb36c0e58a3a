// The kit's motif: a context that reaches every kit component ("light" unless a provider
// says otherwise); a component's own motif property wins over it.
import { createContext, useContext, type ComponentType } from 'react';
import type { DefaultTheme } from 'styled-components';
import { colorsOf, type Motif, type MotifColors } from './theme';

export const MotifContext = createContext<Motif>('light');

// The motif in force, or the one given.
export function useMotif(given?: Motif): Motif {
  const fromContext = useContext(MotifContext);
  return given ?? fromContext;
}

export function withMotif<P extends { motif?: Motif }>(Component: ComponentType<P>) {
  function WithMotif(props: Omit<P, 'motif'> & { motif?: Motif }) {
    const motif = useMotif(props.motif);
    return <Component {...(props as P)} motif={motif} />;
  }
  WithMotif.displayName = `withMotif(${Component.displayName ?? Component.name})`;
  return WithMotif;
}

// What styled components read: the motif property first, then the theme provider's motif.
export interface MotifProps {
  $motif?: Motif;
  theme: DefaultTheme;
}

export function motifOf(p: MotifProps): Motif {
  return p.$motif ?? (p.theme as { motif?: Motif } | undefined)?.motif ?? 'light';
}

export function kc(p: MotifProps): MotifColors {
  return colorsOf(motifOf(p));
}
