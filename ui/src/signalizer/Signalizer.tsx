// The coloured value indicator of the Speed and Discovery pages: a latency, a Wi-Fi
// experience, a signal or a packet loss in the kit's semantic colour of its rating, or
// nothing where the value says nothing.
import { useLocalization, type TranslateFn } from '../i18n';
import { Text, colorsOf, useMotif, type TextProps } from '../kit';
import type { SemanticColor } from '../wifi/rules';

export type SignalizerVariant = 'latency' | 'experience' | 'signal' | 'loss';

// What to draw: a text and its colour (none: the inherited one), or nothing.
export interface SignalizerLook {
  color?: SemanticColor;
  text: string;
}

const isNumber = (v: unknown): v is number => typeof v === 'number' && !Number.isNaN(v);
const tr = (t: TranslateFn, id: string, value?: unknown) => t(value === undefined ? id : { id, values: { value } }) ?? '';

export function signalizerLook(variant: SignalizerVariant, value: number, t: TranslateFn): SignalizerLook | null {
  switch (variant) {
    case 'latency': {
      const text = tr(t, 'MS_VALUE', value);
      if (!isNumber(value)) return { text };
      if (value > 0 && value < 50) return { color: 'success', text };
      return { color: value <= 200 ? 'warning' : 'danger', text };
    }
    case 'experience': {
      if (!isNumber(value) || value <= 0) return null;
      const [color, label]: [SemanticColor, string] =
        value >= 90 && value <= 100 ? ['success', 'EXCELENT_LABEL'] : value >= 70 ? ['warning', 'GOOD_LABEL'] : ['danger', 'POOR_LABEL'];
      return { color, text: `${tr(t, label)} (${tr(t, 'PERCENTAGE_VALUE', Math.round(value))})` };
    }
    case 'signal': {
      if (!isNumber(value) || value < -100) return null;
      const text = tr(t, 'DBM_VALUE', Math.round(value));
      if (value >= -75 && value < 0) return { color: 'success', text };
      return { color: value >= -80 ? 'warning' : 'danger', text };
    }
    case 'loss': {
      if (!isNumber(value) || value > 1) return null;
      if (value === 0) return { text: tr(t, 'NO_PACKET_LOSS') };
      const text = tr(t, 'PERCENTAGE_VALUE', Math.round(value * 100));
      if (value > 0 && value < 0.01) return { color: 'success', text };
      return { color: value <= 0.1 ? 'warning' : 'danger', text };
    }
  }
}

export interface SignalizerProps {
  variant: SignalizerVariant;
  value: number;
  size?: TextProps['size'];
}

export function Signalizer({ variant, value, size = 'caption' }: SignalizerProps) {
  const { t } = useLocalization();
  const colors = colorsOf(useMotif());
  const look = signalizerLook(variant, value, t);
  if (!look) return null;
  return (
    <Text size={size}>
      <span data-kit="Signalizer" data-variant={variant} data-color={look.color} style={look.color ? { color: colors[look.color] } : undefined}>
        {look.text}
      </span>
    </Text>
  );
}
