// The product logo in its five forms, each in a light and a dark rendering.
import type { Motif } from './theme';

export type LogoForm = 'square' | 'roundedSquare' | 'aqua' | 'neutral' | 'flat';

const EMBLEM = 'M7 7.5h10v2.6h-3.7V17h-2.6v-6.9H7z';

export function Logo({ form = 'roundedSquare', motif = 'light', size = 28, title = 'Tivoran' }: { form?: LogoForm; motif?: Motif; size?: number; title?: string }) {
  const dark = motif === 'dark';
  const blue = dark ? 'rgb(0, 94, 217)' : 'rgb(0, 111, 255)';
  const aqua = dark ? 'rgb(60, 169, 215)' : 'rgb(70, 199, 253)';
  const neutral = dark ? 'rgb(250, 250, 251)' : 'rgb(30, 30, 33)';
  const background = form === 'square' || form === 'roundedSquare' ? blue : 'none';
  const emblem = form === 'aqua' ? aqua : form === 'neutral' || form === 'flat' ? neutral : dark ? 'rgb(232, 240, 255)' : '#fff';
  return (
    <svg data-kit="Logo" data-logo={`${form}-${motif}`} viewBox="0 0 24 24" width={size} height={size} role="img" aria-label={title}>
      {background !== 'none' ? <rect width="24" height="24" rx={form === 'roundedSquare' ? 5.5 : 0} fill={background} /> : null}
      {form === 'flat' ? null : <circle cx="12" cy="12" r="10.5" fill="none" stroke={emblem} strokeOpacity={form === 'square' || form === 'roundedSquare' ? 0 : 0.35} />}
      <path d={EMBLEM} fill={emblem} />
    </svg>
  );
}
