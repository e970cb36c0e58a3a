// Sizes, spacings, type and opacity steps of the kit: the same in both motifs.

const two = (n: number) => String(n).padStart(2, '0');

function steps(prefix: string, count: number, value: (n: number) => string): Record<string, string> {
  const out: Record<string, string> = {};
  for (let n = 0; n < count; n++) out[prefix + two(n)] = value(n);
  return out;
}

type Steps = Record<string, string | number | Record<string, number>>;

export const sizing: Steps & {
  density: Record<'small' | 'medium' | 'large', number>;
  icon: Record<'small' | 'medium' | 'large', number>;
  appHeader: Record<'classic' | 'standard', number>;
} = {
  ...steps('desktop-sizing-base-', 100, (n) => `${4 * n}px`),
  density: { small: 24, medium: 32, large: 40 },
  icon: { small: 16, medium: 20, large: 24 },
  appHeader: { classic: 50, standard: 56 },
};

export const spacing: Steps = {
  ...steps('desktop-spacing-base-', 100, (n) => `${4 * n}px`),
  xxsmall: 2,
  xsmall: 4,
  small: 8,
  'compact-medium': 12,
  medium: 16,
  'compact-large': 20,
  'large-1': 24,
  'large-2': 32,
  'xlarge-1': 40,
  'xlarge-2': 48,
  'xlarge-3': 56,
  'xxlarge-1': 64,
  'xxlarge-2': 72,
  'xxlarge-3': 80,
};

export const opacity = steps('desktop-a-base-', 51, (n) => String(Math.round(n * 2) / 100));
export const blurBase = 2;

export const fontFamily = "'Zemra Sans', Lato, Arial, sans-serif";

export const fontSize = {
  xsmall: 10,
  small: 12,
  medium: 14,
  large: 16,
  'xlarge-1': 20,
  'xlarge-2': 24,
  'xlarge-3': 28,
  'xlarge-4': 36,
} as const;

export const fontWeight = { regular: 400, bold: 700 } as const;

export interface TypePreset {
  weight: number;
  size: number;
  lineHeight: number;
}

const preset = (weight: number, size: number, lineHeight: number): TypePreset => ({ weight, size, lineHeight });

export const typePresets = {
  'heading-xlarge-4': preset(700, 36, 48),
  'heading-xlarge-3': preset(700, 28, 36),
  'heading-xlarge-2': preset(700, 24, 32),
  'heading-xlarge-1': preset(700, 20, 28),
  'heading-large': preset(700, 16, 24),
  'heading-medium': preset(700, 14, 20),
  'heading-small': preset(700, 12, 16),
  body: preset(400, 14, 20),
  'body-primary': preset(400, 14, 20),
  'body-secondary': preset(400, 14, 20),
  link: preset(400, 14, 20),
  caption: preset(400, 12, 16),
  'link-small': preset(400, 12, 20),
} as const;

export type TypePresetName = keyof typeof typePresets;

export function typeCss(name: TypePresetName): string {
  const p = typePresets[name];
  return `font-family: ${fontFamily}; font-weight: ${p.weight}; font-size: ${p.size}px; line-height: ${p.lineHeight}px;`;
}

// Layout constants of the pages (px).
export const LOADER_TOP_MARGIN = 120;
export const NAVIGATION_HEIGHT = 60;
export const MOBILE_HEIGHT = 420;
export const MOBILE_WIDTH = 640;
