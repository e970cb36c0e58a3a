import { useId, useState, type InputHTMLAttributes, type ReactNode } from 'react';
import styled from 'styled-components';
import { IconCheck, IconClose, IconEye, IconEyeOff, IconSearch } from './icons';
import { kc, type MotifProps } from './motif';
import type { Motif } from './theme';
import { typeCss } from './tokens';

const Field = styled.div<{ $width: number | string }>`
  display: flex;
  flex-direction: column;
  gap: 4px;
  width: ${(p) => (typeof p.$width === 'number' ? `${p.$width}px` : p.$width)};
  max-width: 100%;
`;
const FieldLabel = styled.label<MotifProps>`
  ${typeCss('caption')}
  color: ${(p) => kc(p).text02};
`;
const Box = styled.div<MotifProps & { $invalid: boolean }>`
  display: flex;
  align-items: center;
  gap: 6px;
  height: 32px;
  padding: 0 8px;
  border-radius: 4px;
  box-sizing: border-box;
  border: 1px solid ${(p) => (p.$invalid ? kc(p).danger : kc(p)['desktop-color-neutral-04'])};
  background: ${(p) => kc(p)['desktop-color-neutral-00']};
  color: ${(p) => kc(p).text01};
  &:focus-within { border-color: ${(p) => kc(p)['desktop-color-ublue-06']}; }
  input {
    flex: 1;
    min-width: 0;
    border: none;
    outline: none;
    background: transparent;
    color: inherit;
    ${typeCss('body')}
  }
  button { background: none; border: none; padding: 0; color: ${(p) => kc(p).text03}; cursor: pointer; display: inline-flex; }
`;
const Caption = styled.span<MotifProps & { $invalid: boolean }>`
  ${typeCss('caption')}
  color: ${(p) => (p.$invalid ? kc(p).danger : kc(p).text03)};
`;

export interface InputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'width'> {
  label?: ReactNode;
  caption?: ReactNode;
  error?: ReactNode;
  passwordToggle?: boolean;
  width?: number | string;
  motif?: Motif;
  inputRef?: React.Ref<HTMLInputElement>;
  startIcon?: ReactNode;
  endContent?: ReactNode;
}

export function Input({ label, caption, error, passwordToggle, width = 345, motif, inputRef, startIcon, endContent, type = 'text', id, ...rest }: InputProps) {
  const generated = useId();
  const inputId = id ?? generated;
  const [shown, setShown] = useState(false);
  const invalid = !!error;
  return (
    <Field data-kit="Input" $width={width}>
      {label ? (
        <FieldLabel htmlFor={inputId} $motif={motif}>
          {label}
        </FieldLabel>
      ) : null}
      <Box $invalid={invalid} $motif={motif}>
        {startIcon}
        <input id={inputId} ref={inputRef} type={passwordToggle && shown ? 'text' : type} aria-invalid={invalid || undefined} {...rest} />
        {passwordToggle ? (
          <button type="button" aria-label={shown ? 'hide password' : 'show password'} onClick={() => setShown((s) => !s)}>
            {shown ? <IconEyeOff size="medium" /> : <IconEye size="medium" />}
          </button>
        ) : null}
        {endContent}
      </Box>
      {error || caption ? (
        <Caption $invalid={invalid} $motif={motif}>
          {error || caption}
        </Caption>
      ) : null}
    </Field>
  );
}

const List = styled.ul<MotifProps>`
  list-style: none;
  margin: 4px 0 0;
  padding: 4px 0;
  border: 1px solid ${(p) => kc(p)['desktop-color-neutral-04']};
  border-radius: 4px;
  background: ${(p) => kc(p)['desktop-color-neutral-00']};
  box-shadow: ${(p) => kc(p).shadowLow};
  max-height: 240px;
  overflow: auto;
  li { padding: 6px 10px; cursor: pointer; ${typeCss('body')} color: ${(p) => kc(p).text01}; }
  li[aria-selected='true'], li:hover { background: ${(p) => kc(p)['desktop-color-ublue-01']}; }
`;

// A search field with a drop-down list of matches.
export function InputSearch({ value, onChange, placeholder, items = [], onSelect, width = 240, motif, disabled }: { value: string; onChange: (v: string) => void; placeholder?: string; items?: string[]; onSelect?: (item: string) => void; width?: number; motif?: Motif; disabled?: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <div data-kit="InputSearch" style={{ position: 'relative', width }}>
      <Input
        width={width}
        value={value}
        placeholder={placeholder}
        disabled={disabled}
        motif={motif}
        onChange={(e) => {
          onChange(e.target.value);
          setOpen(true);
        }}
        onBlur={() => setTimeout(() => setOpen(false), 100)}
        startIcon={<IconSearch size="medium" />}
        endContent={
          value ? (
            <button type="button" aria-label="clear" onClick={() => onChange('')}>
              <IconClose size="medium" />
            </button>
          ) : null
        }
      />
      {open && items.length ? (
        <List role="listbox" $motif={motif} style={{ position: 'absolute', width: '100%', zIndex: 1100 }}>
          {items.map((item) => (
            <li key={item} role="option" aria-selected={false} onMouseDown={() => onSelect?.(item)}>
              {item}
            </li>
          ))}
        </List>
      ) : null}
    </div>
  );
}

const CheckRow = styled.label<MotifProps & { $disabled?: boolean }>`
  display: inline-flex;
  align-items: flex-start;
  gap: 8px;
  cursor: ${(p) => (p.$disabled ? 'default' : 'pointer')};
  ${typeCss('body')}
  color: ${(p) => kc(p).text01};
  input { position: absolute; opacity: 0; width: 1px; height: 1px; }
  .kit-check-box {
    flex-shrink: 0;
    width: 16px;
    height: 16px;
    margin-top: 2px;
    border-radius: 3px;
    border: 1px solid ${(p) => kc(p)['desktop-color-neutral-06']};
    display: inline-flex;
    align-items: center;
    justify-content: center;
    color: #fff;
    box-sizing: border-box;
  }
  input:checked + .kit-check-box { background: ${(p) => kc(p)['desktop-color-ublue-06']}; border-color: transparent; }
  input:focus-visible + .kit-check-box { outline: 2px solid ${(p) => kc(p)['desktop-color-ublue-03']}; }
  .kit-radio { border-radius: 50%; }
`;

export interface CheckboxProps {
  id?: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  label?: ReactNode;
  disabled?: boolean;
  motif?: Motif;
}

export function Checkbox({ id, checked, onChange, label, disabled, motif }: CheckboxProps) {
  return (
    <CheckRow data-kit="Checkbox" $motif={motif} $disabled={disabled}>
      <input id={id} type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span className="kit-check-box" aria-hidden="true">
        {checked ? <IconCheck size="small" /> : null}
      </span>
      {label !== undefined ? <span>{label}</span> : null}
    </CheckRow>
  );
}

export function Checklist<T extends string>({ items, value, onChange, motif }: { items: { id: T; label: ReactNode }[]; value: T[]; onChange: (v: T[]) => void; motif?: Motif }) {
  return (
    <div data-kit="Checklist" style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      {items.map((item) => (
        <Checkbox
          key={item.id}
          checked={value.includes(item.id)}
          label={item.label}
          motif={motif}
          onChange={(on) => onChange(on ? [...value, item.id] : value.filter((v) => v !== item.id))}
        />
      ))}
    </div>
  );
}

export function RadioGroup<T extends string>({ name, items, value, onChange, motif }: { name: string; items: { id: T; label: ReactNode }[]; value: T; onChange: (v: T) => void; motif?: Motif }) {
  return (
    <div data-kit="RadioGroup" role="radiogroup" style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      {items.map((item) => (
        <CheckRow key={item.id} $motif={motif}>
          <input type="radio" name={name} checked={value === item.id} onChange={() => onChange(item.id)} />
          <span className="kit-check-box kit-radio" aria-hidden="true">
            {value === item.id ? <span style={{ width: 6, height: 6, borderRadius: 3, background: '#fff' }} /> : null}
          </span>
          <span>{item.label}</span>
        </CheckRow>
      ))}
    </div>
  );
}

const SelectEl = styled.select<MotifProps & { $width: number }>`
  ${typeCss('body')}
  min-width: ${(p) => p.$width}px;
  height: 32px;
  padding: 0 8px;
  border-radius: 4px;
  border: 1px solid ${(p) => kc(p)['desktop-color-neutral-04']};
  background: ${(p) => kc(p)['desktop-color-neutral-00']};
  color: ${(p) => kc(p).text01};
`;

export interface SelectorOption {
  value: string;
  label: string;
}

// The single-choice select; Dropdown is the same control under the name the screens use.
export function Selector({ id, options, value, onChange, width = 200, motif, placeholder }: { id?: string; options: SelectorOption[]; value: string; onChange: (v: string) => void; width?: number; motif?: Motif; placeholder?: string }) {
  return (
    <SelectEl data-kit="Selector" id={id} value={value} $width={width} $motif={motif} onChange={(e) => onChange(e.target.value)}>
      {placeholder !== undefined ? <option value="">{placeholder}</option> : null}
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </SelectEl>
  );
}
export const Dropdown = Selector;

const TagEl = styled.span<MotifProps & { $color: 'neutral' | 'primary' | 'success' | 'warning' | 'danger' }>`
  ${typeCss('caption')}
  display: inline-flex;
  align-items: center;
  gap: 4px;
  height: 20px;
  padding: 0 6px;
  border-radius: 4px;
  background: ${(p) => (p.$color === 'neutral' ? kc(p)['desktop-color-neutral-03'] : kc(p)[p.$color])};
  color: ${(p) => (p.$color === 'neutral' ? kc(p).text01 : '#fff')};
  button { background: none; border: none; padding: 0; color: inherit; cursor: pointer; display: inline-flex; }
`;

export function Tag({ children, color = 'neutral', onRemove, motif }: { children: ReactNode; color?: 'neutral' | 'primary' | 'success' | 'warning' | 'danger'; onRemove?: () => void; motif?: Motif }) {
  return (
    <TagEl data-kit="Tag" $color={color} $motif={motif}>
      {children}
      {onRemove ? (
        <button type="button" aria-label="remove" onClick={onRemove}>
          <IconClose size="small" />
        </button>
      ) : null}
    </TagEl>
  );
}
export const Chip = Tag;
