import { useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import styled, { keyframes } from 'styled-components';
import { Heading, Text } from './Text';
import { IconClose, IconDanger, IconInfo, IconSuccess, IconWarning } from './icons';
import { kc, motifOf, type MotifProps } from './motif';
import type { Motif } from './theme';
import { typeCss } from './tokens';

const blink = keyframes`
  0%, 80%, 100% { opacity: 0.25; }
  40% { opacity: 1; }
`;
const Dots = styled.span<MotifProps & { $size: number }>`
  display: inline-flex;
  gap: ${(p) => p.$size}px;
  span {
    width: ${(p) => p.$size * 2}px;
    height: ${(p) => p.$size * 2}px;
    border-radius: 50%;
    background: ${(p) => kc(p)['desktop-color-ublue-06']};
    animation: ${blink} 1.2s infinite ease-in-out;
  }
  span:nth-child(2) { animation-delay: 0.15s; }
  span:nth-child(3) { animation-delay: 0.3s; }
`;

export function LoadingIndicator({ size = 5, motif }: { size?: number; motif?: Motif }) {
  return (
    <Dots data-kit="LoadingIndicator" role="progressbar" aria-busy="true" $size={size} $motif={motif}>
      <span />
      <span />
      <span />
    </Dots>
  );
}

export type Semantic = 'success' | 'warning' | 'danger' | 'info';

const AlertBox = styled.div<MotifProps & { $type: Semantic }>`
  ${typeCss('body')}
  display: flex;
  align-items: center;
  gap: 8px;
  padding: 8px 12px;
  border-radius: 4px;
  color: ${(p) => kc(p).text01};
  // The palest step of the family in the light motif, the deepest in the dark one.
  background: ${(p) => {
    const family = { success: 'green', warning: 'orange', danger: 'red', info: 'uBlue' }[p.$type];
    return kc(p)[`${family}${motifOf(p) === 'dark' ? '10' : '01'}`];
  }};
  border: 1px solid ${(p) => kc(p)[p.$type === 'info' ? 'primary' : p.$type]};
`;

const SEMANTIC_ICON = { success: IconSuccess, warning: IconWarning, danger: IconDanger, info: IconInfo };

export function Alert({ type = 'info', children, motif }: { type?: Semantic; children: ReactNode; motif?: Motif }) {
  const Icon = SEMANTIC_ICON[type];
  return (
    <AlertBox data-kit="Alert" role="alert" $type={type} $motif={motif}>
      <Icon size="medium" />
      <span>{children}</span>
    </AlertBox>
  );
}

const Ball = styled.span<MotifProps & { $type: Semantic | 'neutral' }>`
  display: inline-block;
  width: 8px;
  height: 8px;
  border-radius: 50%;
  background: ${(p) => (p.$type === 'neutral' ? kc(p).neutral06 : p.$type === 'info' ? kc(p).primary : kc(p)[p.$type])};
`;

export function StatusBall({ type, motif }: { type: Semantic | 'neutral'; motif?: Motif }) {
  return <Ball data-kit="StatusBall" $type={type} $motif={motif} />;
}

// A value with its semantic colour (a ball and the text).
export function SemanticIndicator({ type, children, motif }: { type: Semantic | 'neutral'; children: ReactNode; motif?: Motif }) {
  return (
    <span data-kit="SemanticIndicator" style={{ display: 'inline-flex', alignItems: 'center', gap: 6 }}>
      <StatusBall type={type} motif={motif} />
      <Text size="body" motif={motif}>
        {children}
      </Text>
    </span>
  );
}

const Tip = styled.span<MotifProps>`
  position: absolute;
  bottom: calc(100% + 6px);
  left: 50%;
  transform: translateX(-50%);
  white-space: nowrap;
  ${typeCss('caption')}
  background: ${(p) => kc(p)['desktop-color-neutral-12']};
  color: ${(p) => kc(p)['desktop-color-neutral-00']};
  padding: 4px 8px;
  border-radius: 4px;
  pointer-events: none;
  z-index: 1500;
`;

export function Tooltip({ content, children, motif }: { content: ReactNode; children: ReactNode; motif?: Motif }) {
  const [open, setOpen] = useState(false);
  return (
    <span
      data-kit="Tooltip"
      style={{ position: 'relative', display: 'inline-flex' }}
      onMouseEnter={() => setOpen(true)}
      onMouseLeave={() => setOpen(false)}
      onFocus={() => setOpen(true)}
      onBlur={() => setOpen(false)}
    >
      {children}
      {open ? (
        <Tip role="tooltip" $motif={motif}>
          {content}
        </Tip>
      ) : null}
    </span>
  );
}

const PopoverBox = styled.div<MotifProps>`
  position: absolute;
  top: calc(100% + 4px);
  inset-inline-start: 0;
  min-width: 200px;
  background: ${(p) => kc(p)['desktop-color-neutral-00']};
  border: 1px solid ${(p) => kc(p)['desktop-color-neutral-04']};
  border-radius: 8px;
  box-shadow: ${(p) => kc(p).shadowLow};
  padding: 12px;
  z-index: 1100;
`;

export function Popover({ open, trigger, children, motif }: { open: boolean; trigger: ReactNode; children: ReactNode; motif?: Motif }) {
  return (
    <span data-kit="Popover" style={{ position: 'relative', display: 'inline-block' }}>
      {trigger}
      {open ? <PopoverBox $motif={motif}>{children}</PopoverBox> : null}
    </span>
  );
}

// A small confirmation attached to its trigger.
export function InlineDialog({ open, trigger, title, children, actions, motif }: { open: boolean; trigger: ReactNode; title?: ReactNode; children?: ReactNode; actions?: ReactNode; motif?: Motif }) {
  return (
    <Popover open={open} trigger={trigger} motif={motif}>
      <div data-kit="InlineDialog" role="dialog" style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
        {title ? <Heading size="medium" motif={motif}>{title}</Heading> : null}
        {children}
        {actions ? <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end' }}>{actions}</div> : null}
      </div>
    </Popover>
  );
}

const fadeIn = keyframes`from { opacity: 0; } to { opacity: 1; }`;
const springUp = keyframes`
  0% { transform: translateY(24px); opacity: 0; }
  70% { transform: translateY(-3px); opacity: 1; }
  100% { transform: translateY(0); }
`;
const Overlay = styled.div`
  position: fixed;
  inset: 0;
  background: rgba(0, 0, 0, 0.4);
  display: flex;
  align-items: center;
  justify-content: center;
  z-index: 1200;
  animation: ${fadeIn} 0.15s ease-out;
`;
const ModalBox = styled.div<MotifProps & { $width: number }>`
  width: ${(p) => p.$width}px;
  max-width: calc(100vw - 48px);
  max-height: calc(100vh - 48px);
  overflow: auto;
  box-sizing: border-box;
  background: ${(p) => kc(p)['desktop-color-neutral-00']};
  color: ${(p) => kc(p)['desktop-color-text-1']};
  border-radius: 8px;
  box-shadow: ${(p) => kc(p).shadowHigh};
  padding: 20px 24px;
  display: flex;
  flex-direction: column;
  gap: 16px;
  animation: ${springUp} 0.3s ease-out;
`;

export interface ModalProps {
  isOpen: boolean;
  title?: ReactNode;
  onClose?: () => void;
  actions?: ReactNode;
  width?: number;
  motif?: Motif;
  children?: ReactNode;
}

export function Modal({ isOpen, title, onClose, actions, width = 400, motif, children }: ModalProps) {
  if (!isOpen) return null;
  return createPortal(
    <Overlay data-kit="ModalOverlay" onClick={(e) => e.target === e.currentTarget && onClose?.()}>
      <ModalBox data-kit="Modal" role="dialog" aria-modal="true" $width={width} $motif={motif}>
        <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
          {title ? <Heading size="xlarge-1" motif={motif}>{title}</Heading> : <span />}
          {onClose ? (
            <button aria-label="close" onClick={onClose} style={{ background: 'none', border: 'none', cursor: 'pointer', color: 'inherit' }}>
              <IconClose size="large" />
            </button>
          ) : null}
        </div>
        {children}
        {actions ? <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end' }}>{actions}</div> : null}
      </ModalBox>
    </Overlay>,
    document.body,
  );
}

const EmptyBox = styled.div<MotifProps>`
  display: flex;
  flex-direction: column;
  align-items: center;
  text-align: center;
  gap: 8px;
  padding: 32px;
  color: ${(p) => kc(p).text03};
`;

// Empty and unavailable states: an icon, a title and a description, centred.
export function EmptyState({ icon, title, description, motif }: { icon?: ReactNode; title: ReactNode; description?: ReactNode; motif?: Motif }) {
  return (
    <EmptyBox data-kit="EmptyState" $motif={motif}>
      {icon}
      <Heading size="large" motif={motif}>{title}</Heading>
      {description ? <Text color="tertiary" motif={motif}>{description}</Text> : null}
    </EmptyBox>
  );
}
