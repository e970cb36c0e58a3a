// The toast service: createNotification shows a toast and hands back its handle; a toast
// with an id already shown is not shown twice.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import styled from 'styled-components';
import { IconClose, IconDanger, IconSuccess } from './icons';

export type ToastType = 'success' | 'danger' | 'info';

export interface ToastButton {
  label: ReactNode;
  onClick: () => void;
}

export interface ToastProps {
  id?: string;
  toastId?: string;
  type?: ToastType;
  title?: ReactNode;
  details?: ReactNode;
  progress?: number;
  icon?: ReactNode;
  closable?: boolean;
  duration?: number;
  primaryButton?: ToastButton;
  secondaryButton?: ToastButton;
  onClose?: () => void;
  // A toast of another look than the kit's dark one (banners): width in px, colours.
  width?: number;
  background?: string;
  textColor?: string;
}

export type ToastAlignment = 'top-right' | 'bottom-right' | 'bottom-center' | 'center';

export interface ToastHandle {
  id: string;
  update(props: Partial<ToastProps>): void;
  remove(): void;
}

export interface ToastService {
  createNotification(toast: ToastProps, alignment?: ToastAlignment): ToastHandle;
  removeAll(): void;
}

interface Shown {
  id: string;
  props: ToastProps;
  alignment: ToastAlignment;
}

export const DANGER_TOAST_MS = 10_000;
export const TOAST_MS = 5_000;

export function toastDuration(props: ToastProps): number {
  return props.duration ?? (props.type === 'danger' ? DANGER_TOAST_MS : TOAST_MS);
}

const ToastContext = createContext<ToastService | null>(null);

export function useToasts(): ToastService {
  const service = useContext(ToastContext);
  if (!service) throw new Error('useToasts must be used within a ToastProvider');
  return service;
}

export function ToastProvider({ children }: { children: ReactNode }) {
  const [shown, setShown] = useState<Shown[]>([]);
  // The list as the service last changed it, so calls in one tick see each other.
  const current = useRef<Shown[]>([]);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const handles = useRef(new Map<string, ToastHandle>());

  const commit = useCallback((next: Shown[]) => {
    current.current = next;
    setShown(next);
  }, []);

  const clearTimer = useCallback((id: string) => {
    const t = timers.current.get(id);
    if (t !== undefined) clearTimeout(t);
    timers.current.delete(id);
  }, []);

  const remove = useCallback(
    (id: string) => {
      clearTimer(id);
      handles.current.delete(id);
      commit(current.current.filter((s) => s.id !== id));
    },
    [clearTimer, commit],
  );

  const arm = useCallback(
    (id: string, ms: number) => {
      clearTimer(id);
      if (ms > 0) timers.current.set(id, setTimeout(() => remove(id), ms));
    },
    [clearTimer, remove],
  );

  const service = useMemo<ToastService>(
    () => ({
      createNotification(props, alignment = 'bottom-right') {
        const id = props.toastId ?? props.id ?? crypto.randomUUID();
        const existing = handles.current.get(id);
        if (existing) return existing;
        const handle: ToastHandle = {
          id,
          update(next) {
            const entry = current.current.find((s) => s.id === id);
            if (!entry) return;
            const merged = { ...entry.props, ...next };
            commit(current.current.map((s) => (s.id === id ? { ...s, props: merged } : s)));
            if (toastDuration(merged) !== toastDuration(entry.props)) arm(id, toastDuration(merged));
          },
          remove: () => remove(id),
        };
        handles.current.set(id, handle);
        commit([...current.current, { id, props, alignment }]);
        arm(id, toastDuration(props));
        return handle;
      },
      removeAll() {
        for (const id of [...timers.current.keys()]) clearTimer(id);
        handles.current.clear();
        commit([]);
      },
    }),
    [arm, clearTimer, commit, remove],
  );

  useEffect(
    () => () => {
      for (const t of timers.current.values()) clearTimeout(t);
      timers.current.clear();
    },
    [],
  );

  const byAlignment = (a: ToastAlignment) => shown.filter((s) => s.alignment === a);
  return (
    <ToastContext.Provider value={service}>
      {children}
      {(['top-right', 'bottom-right', 'bottom-center', 'center'] as const).map((a) =>
        byAlignment(a).length ? (
          <ToastStack key={a} $alignment={a}>
            {byAlignment(a).map((s) => (
              <Toast key={s.id} {...s.props} onClose={() => (s.props.onClose ?? (() => remove(s.id)))()} />
            ))}
          </ToastStack>
        ) : null,
      )}
    </ToastContext.Provider>
  );
}

const ToastStack = styled.div<{ $alignment: ToastAlignment }>`
  position: fixed;
  z-index: 2000;
  display: flex;
  flex-direction: column;
  gap: 8px;
  ${(p) => (p.$alignment === 'top-right' ? 'top: 16px; right: 16px;' : 'bottom: 16px;')}
  ${(p) => (p.$alignment === 'bottom-right' ? 'right: 16px;' : '')}
  ${(p) => (p.$alignment === 'bottom-center' ? 'left: 50%; transform: translateX(-50%);' : '')}
  ${(p) => (p.$alignment === 'center' ? 'top: 50%; left: 50%; bottom: auto; transform: translate(-50%, -50%);' : '')}
`;

const Box = styled.div<{ $width?: number; $background?: string; $color?: string }>`
  width: ${(p) => p.$width ?? 340}px;
  box-sizing: border-box;
  background: ${(p) => p.$background ?? '#383838'};
  border-radius: 8px;
  color: ${(p) => p.$color ?? '#fff'};
  padding: 12px 16px;
  display: grid;
  grid-template-columns: auto 1fr auto;
  column-gap: 10px;
  row-gap: 6px;
  box-shadow: rgba(0, 0, 0, 0.25) 0px 4px 12px;
`;
const Title = styled.div`
  font-weight: 700;
  font-size: 14px;
  line-height: 20px;
`;
const Details = styled.div`
  font-size: 12px;
  line-height: 16px;
  opacity: 0.85;
  grid-column: 2;
`;
const Bar = styled.div<{ $value: number }>`
  grid-column: 2;
  height: 4px;
  border-radius: 2px;
  background: rgba(255, 255, 255, 0.2);
  &::after {
    content: '';
    display: block;
    height: 100%;
    width: ${(p) => p.$value}%;
    border-radius: 2px;
    background: rgb(0, 111, 255);
  }
`;
const Buttons = styled.div`
  grid-column: 2;
  display: flex;
  gap: 8px;
  button {
    border: none;
    border-radius: 4px;
    padding: 4px 12px;
    cursor: pointer;
    font: inherit;
  }
  button.primary { background: rgb(0, 111, 255); color: #fff; }
  button.secondary { background: transparent; color: #fff; }
`;
const Close = styled.button`
  background: none;
  border: none;
  color: inherit;
  cursor: pointer;
  padding: 0;
  grid-column: 3;
  grid-row: 1;
`;

export function Toast(props: ToastProps) {
  const state = props.type === 'success' ? <IconSuccess color="rgb(57, 204, 100)" /> : props.type === 'danger' ? <IconDanger color="rgb(240, 58, 62)" /> : null;
  return (
    <Box role="status" data-kit="Toast" data-toast-type={props.type ?? 'info'} data-toast-id={props.toastId ?? props.id} $width={props.width} $background={props.background} $color={props.textColor}>
      <span>{props.icon ?? state}</span>
      <Title>{props.title}</Title>
      {props.closable !== false ? (
        <Close aria-label="close" onClick={props.onClose}>
          <IconClose size="medium" />
        </Close>
      ) : null}
      {props.details !== undefined ? <Details>{props.details}</Details> : null}
      {props.progress !== undefined ? <Bar $value={Math.max(0, Math.min(100, props.progress))} /> : null}
      {props.primaryButton || props.secondaryButton ? (
        <Buttons>
          {props.primaryButton ? (
            <button className="primary" onClick={props.primaryButton.onClick}>
              {props.primaryButton.label}
            </button>
          ) : null}
          {props.secondaryButton ? (
            <button className="secondary" onClick={props.secondaryButton.onClick}>
              {props.secondaryButton.label}
            </button>
          ) : null}
        </Buttons>
      ) : null}
    </Box>
  );
}
