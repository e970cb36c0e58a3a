import type { ReactNode } from 'react';
import styled from 'styled-components';
import { kc, type MotifProps } from './motif';
import type { Motif, MotifColors } from './theme';
import { typeCss, type TypePresetName } from './tokens';

export type TextColor = 'primary' | 'secondary' | 'tertiary' | 'disabled' | 'header';

const COLOR_KEYS: Record<TextColor, keyof MotifColors> = {
  primary: 'text01',
  secondary: 'text02',
  tertiary: 'text03',
  disabled: 'text04',
  header: 'text00',
};

type Styled = MotifProps & { $preset: TypePresetName; $color: TextColor; $bold?: boolean };

const textCss = (p: Styled) => `
  ${typeCss(p.$preset)}
  ${p.$bold ? 'font-weight: 700;' : ''}
  color: ${kc(p)[COLOR_KEYS[p.$color]]};
  margin: 0;
`;

const TextEl = styled.span<Styled>`
  ${textCss}
`;
const HeadingEl = styled.h2<Styled>`
  ${textCss}
`;

export interface TextProps {
  size?: 'body' | 'caption' | 'link' | 'link-small' | 'body-primary' | 'body-secondary';
  color?: TextColor;
  bold?: boolean;
  motif?: Motif;
  className?: string;
  children?: ReactNode;
}

export function Text({ size = 'body', color = 'primary', bold, motif, className, children }: TextProps) {
  return (
    <TextEl data-kit="Text" className={className} $preset={size} $color={color} $bold={bold} $motif={motif}>
      {children}
    </TextEl>
  );
}

export interface HeadingProps {
  size?: 'xlarge-4' | 'xlarge-3' | 'xlarge-2' | 'xlarge-1' | 'large' | 'medium' | 'small';
  color?: TextColor;
  motif?: Motif;
  className?: string;
  children?: ReactNode;
}

export function Heading({ size = 'large', color = 'header', motif, className, children }: HeadingProps) {
  return (
    <HeadingEl data-kit="Heading" className={className} $preset={`heading-${size}` as TypePresetName} $color={color} $motif={motif}>
      {children}
    </HeadingEl>
  );
}

const LabelRow = styled.label<MotifProps>`
  display: flex;
  align-items: center;
  gap: 6px;
  ${typeCss('body')}
  color: ${(p) => kc(p).text01};
  .kit-label-help { ${typeCss('caption')} color: ${(p) => kc(p).text03}; }
  .kit-label-end { margin-inline-start: auto; color: ${(p) => kc(p).text02}; }
`;

export interface LabelProps {
  text: ReactNode;
  icon?: ReactNode;
  helpText?: ReactNode;
  endText?: ReactNode;
  htmlFor?: string;
  motif?: Motif;
}

export function Label({ text, icon, helpText, endText, htmlFor, motif }: LabelProps) {
  return (
    <LabelRow data-kit="Label" htmlFor={htmlFor} $motif={motif}>
      {icon}
      <span>{text}</span>
      {helpText ? <span className="kit-label-help">{helpText}</span> : null}
      {endText ? <span className="kit-label-end">{endText}</span> : null}
    </LabelRow>
  );
}
