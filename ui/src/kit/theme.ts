// The application theme: per motif the older palette with its semantic names, then the
// newer colour tokens, then the shadow tokens (a later set wins on equal names); the sizing,
// spacing and type tokens stand outside the motifs.
import { colorTokens, shadowTokens } from './colorTokens';
import { darkPalette, lightPalette, type Palette } from './palette';
import { fontFamily, fontSize, fontWeight, opacity, sizing, spacing, typePresets } from './tokens';

export type Motif = 'light' | 'dark';
export const MOTIFS: readonly Motif[] = ['light', 'dark'];

export function isMotif(value: unknown): value is Motif {
  return value === 'light' || value === 'dark';
}

// Files each "<name>-light" / "<name>-dark" token under <name> in that motif; the suffix is
// taken at its last occurrence, so names that contain "-light" earlier stay whole.
export function motifCollection(tokens: Record<string, string>): Record<Motif, Record<string, string>> {
  const out: Record<Motif, Record<string, string>> = { light: {}, dark: {} };
  for (const [name, value] of Object.entries(tokens)) {
    const light = name.lastIndexOf('-light');
    const dark = name.lastIndexOf('-dark');
    const at = Math.max(light, dark);
    if (at < 0) continue;
    const suffix = name.slice(at + 1);
    if (suffix !== 'light' && suffix !== 'dark') continue;
    out[suffix][name.slice(0, at)] = value;
  }
  return out;
}

function semantic(p: Palette) {
  return { primary: p.uBlue06, success: p.green06, warning: p.orange06, danger: p.red06 };
}

function derived(c: Record<string, string>) {
  return {
    'desktop-color-text-1': c['desktop-color-neutral-12'],
    'desktop-color-text-3': c['desktop-color-neutral-08'],
    'desktop-color-text-4': c['desktop-color-neutral-06'],
    'desktop-color-mainbody-bg': c['desktop-color-neutral-00'],
    'desktop-color-data-down': c['desktop-color-aqua-06'],
    'desktop-color-data-up': c['desktop-color-purple-06'],
    'desktop-color-neutral-inverse': 'hsla(0, 0%, 100%, 1)',
  };
}

const colors = motifCollection(colorTokens);
const shadows = motifCollection(shadowTokens);

// The palette's names are typed; the "desktop-" tokens are looked up by name.
export type MotifColors = Palette & ReturnType<typeof semantic> & Record<string, string>;

function motifColors(m: Motif, p: Palette): MotifColors {
  const c = { ...colors[m] };
  return { ...p, ...semantic(p), ...c, ...derived(c), ...shadows[m] };
}

export const theme = {
  light: motifColors('light', lightPalette),
  dark: motifColors('dark', darkPalette),
  sizing,
  spacing,
  opacity,
  font: { family: fontFamily, size: fontSize, weight: fontWeight, presets: typePresets },
};

export type Theme = typeof theme;

// The colour record of one motif, as every styled component reads it.
export function colorsOf(m: Motif): MotifColors {
  return theme[m];
}
