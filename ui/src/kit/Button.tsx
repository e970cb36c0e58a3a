import type { ButtonHTMLAttributes, ReactNode } from 'react';
import styled, { css } from 'styled-components';
import { LoadingIndicator } from './Feedback';
import { kc, type MotifProps } from './motif';
import type { Motif } from './theme';
import { typeCss } from './tokens';

export type ButtonVariant = 'primary' | 'secondary' | 'tertiary' | 'danger';
export type ButtonSize = 'small' | 'medium' | 'large';
const HEIGHT: Record<ButtonSize, number> = { small: 24, medium: 32, large: 40 };

type Styled = MotifProps & { $variant: ButtonVariant; $size: ButtonSize; $width?: number | string };

const variantCss = (p: Styled) => {
  const c = kc(p);
  switch (p.$variant) {
    case 'primary':
      return `background: ${c['desktop-color-ublue-06']}; color: #fff; border-color: transparent;
        &:hover:not(:disabled) { background: ${c['desktop-color-ublue-07']}; }`;
    case 'danger':
      return `background: ${c.danger}; color: #fff; border-color: transparent;`;
    case 'tertiary':
      return `background: transparent; color: ${c['desktop-color-ublue-06']}; border-color: transparent;`;
    default:
      return `background: ${c['desktop-color-neutral-02']}; color: ${c['desktop-color-text-1']}; border-color: ${c['desktop-color-neutral-04']};
        &:hover:not(:disabled) { background: ${c['desktop-color-neutral-03']}; }`;
  }
};

const ButtonEl = styled.button<Styled>`
  ${typeCss('body')}
  font-weight: 700;
  display: inline-flex;
  align-items: center;
  justify-content: center;
  gap: 6px;
  height: ${(p) => HEIGHT[p.$size]}px;
  padding: 0 ${(p) => (p.$size === 'small' ? 8 : 16)}px;
  border-radius: 4px;
  border: 1px solid;
  cursor: pointer;
  box-sizing: border-box;
  ${(p) => (p.$width !== undefined ? css`width: ${typeof p.$width === 'number' ? `${p.$width}px` : p.$width};` : '')}
  ${variantCss}
  &:disabled { opacity: 0.45; cursor: default; }
  &:focus-visible { outline: 2px solid ${(p) => kc(p)['desktop-color-ublue-03']}; outline-offset: 1px; }
`;

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'color'> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  width?: number | string;
  motif?: Motif;
  icon?: ReactNode;
}

export function Button({ variant = 'secondary', size = 'medium', width, motif, icon, children, type = 'button', ...rest }: ButtonProps) {
  return (
    <ButtonEl data-kit="Button" type={type} $variant={variant} $size={size} $width={width} $motif={motif} {...rest}>
      {icon}
      {children}
    </ButtonEl>
  );
}

const IconButtonEl = styled.button<MotifProps>`
  display: inline-flex;
  align-items: center;
  justify-content: center;
  width: 32px;
  height: 32px;
  border-radius: 4px;
  border: none;
  background: transparent;
  color: ${(p) => kc(p).text02};
  cursor: pointer;
  &:hover:not(:disabled) { background: ${(p) => kc(p)['desktop-color-neutral-03']}; color: #a4a7b5; }
  &:disabled { opacity: 0.45; cursor: default; }
`;

export interface ButtonIconProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  icon: ReactNode;
  label: string;
  motif?: Motif;
}

export function ButtonIcon({ icon, label, motif, type = 'button', ...rest }: ButtonIconProps) {
  return (
    <IconButtonEl data-kit="ButtonIcon" type={type} aria-label={label} title={label} $motif={motif} {...rest}>
      {icon}
    </IconButtonEl>
  );
}

const InlineEl = styled.button<MotifProps>`
  ${typeCss('link')}
  display: inline-flex;
  align-items: center;
  gap: 4px;
  padding: 0;
  border: none;
  background: none;
  color: ${(p) => kc(p)['desktop-color-ublue-06']};
  cursor: pointer;
  &:disabled { opacity: 0.45; cursor: default; }
`;

export interface ButtonInlineProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  pending?: boolean;
  motif?: Motif;
}

export function ButtonInline({ pending, motif, children, disabled, type = 'button', ...rest }: ButtonInlineProps) {
  return (
    <InlineEl data-kit="ButtonInline" type={type} disabled={disabled || pending} aria-busy={pending || undefined} $motif={motif} {...rest}>
      {children}
      {pending ? <LoadingIndicator size={4} motif={motif} /> : null}
    </InlineEl>
  );
}

export const ButtonGroup = styled.div.attrs(() => ({ 'data-kit': 'ButtonGroup', role: 'group' } as Record<string, string>))`
  display: inline-flex;
  gap: 8px;
`;

const ToggleEl = styled.button<MotifProps & { $on: boolean }>`
  ${typeCss('body')}
  height: 32px;
  padding: 0 12px;
  border: 1px solid ${(p) => kc(p)['desktop-color-neutral-04']};
  background: ${(p) => (p.$on ? kc(p)['desktop-color-ublue-01'] : 'transparent')};
  color: ${(p) => (p.$on ? kc(p)['desktop-color-ublue-06'] : kc(p).text01)};
  cursor: pointer;
  &:first-child { border-radius: 4px 0 0 4px; }
  &:last-child { border-radius: 0 4px 4px 0; }
  & + & { border-inline-start: none; }
`;

export interface ViewSwitcherOption<T extends string> {
  id: T;
  label: ReactNode;
}

// A row of toggle buttons of which exactly one is on.
export function ViewSwitcher<T extends string>({ options, value, onChange, motif }: { options: ViewSwitcherOption<T>[]; value: T; onChange: (id: T) => void; motif?: Motif }) {
  return (
    <div data-kit="ViewSwitcher" role="tablist" style={{ display: 'inline-flex' }}>
      {options.map((o) => (
        <ToggleEl key={o.id} role="tab" aria-selected={o.id === value} $on={o.id === value} $motif={motif} onClick={() => onChange(o.id)}>
          {o.label}
        </ToggleEl>
      ))}
    </div>
  );
}

export function ToggleButton({ on, onChange, children, motif }: { on: boolean; onChange: (on: boolean) => void; children: ReactNode; motif?: Motif }) {
  return (
    <ToggleEl data-kit="ToggleButton" aria-pressed={on} $on={on} $motif={motif} onClick={() => onChange(!on)} style={{ borderRadius: 4 }}>
      {children}
    </ToggleEl>
  );
}
