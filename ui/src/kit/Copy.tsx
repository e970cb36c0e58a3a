import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ButtonIcon } from './Button';
import { IconCheck, IconCopy } from './icons';
import type { Motif } from './theme';

export const COPIED_MS = 500;

// Copies `text` to the clipboard; shows the "copied" state for half a second.
export function Copy({ text, label, copiedLabel, motif }: { text: string; label: string; copiedLabel: ReactNode; motif?: Motif }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <span data-kit="Copy" style={{ display: 'inline-flex', alignItems: 'center', gap: 4 }}>
      <ButtonIcon
        label={label}
        motif={motif}
        icon={copied ? <IconCheck size="medium" /> : <IconCopy size="medium" />}
        onClick={() => {
          void navigator.clipboard?.writeText(text).catch(() => {});
          setCopied(true);
          clearTimeout(timer.current);
          timer.current = setTimeout(() => setCopied(false), COPIED_MS);
        }}
      />
      {copied ? <span role="status">{copiedLabel}</span> : null}
    </span>
  );
}
