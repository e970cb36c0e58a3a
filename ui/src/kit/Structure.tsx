import { useEffect, useState, type ReactNode } from 'react';
import styled from 'styled-components';
import { Heading, Text } from './Text';
import { kc, type MotifProps } from './motif';
import type { Motif } from './theme';
import { typeCss } from './tokens';

const Drawer = styled.aside<MotifProps & { $width: number | string }>`
  position: fixed;
  top: 0;
  inset-inline-end: 0;
  bottom: 0;
  z-index: 1000;
  width: ${(p) => (typeof p.$width === 'number' ? `${p.$width}px` : p.$width)};
  background: ${(p) => kc(p)['desktop-color-neutral-00']};
  box-shadow: ${(p) => kc(p).shadowHigh};
  overflow: auto;
  padding: 20px;
  box-sizing: border-box;
`;

// A drawer that closes on the Escape key (key number 27, or an event without one).
export function SidePanel({ isOpen, onClose, width = 400, motif, children }: { isOpen: boolean; onClose: () => void; width?: number | string; motif?: Motif; children: ReactNode }) {
  useEffect(() => {
    if (!isOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (!e.keyCode || e.keyCode === 27) onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [isOpen, onClose]);
  if (!isOpen) return null;
  return (
    <Drawer data-kit="SidePanel" role="complementary" $width={width} $motif={motif}>
      {children}
    </Drawer>
  );
}

export const Card = styled.div.attrs(() => ({ 'data-kit': 'Card' } as Record<string, string>))<MotifProps>`
  background: ${(p) => kc(p)['desktop-color-neutral-00']};
  border: 1px solid ${(p) => kc(p)['desktop-color-neutral-03']};
  border-radius: 8px;
  box-shadow: ${(p) => kc(p).shadowLow};
  box-sizing: border-box;
`;

export const BubbleContainer = styled.div.attrs(() => ({ 'data-kit': 'BubbleContainer' } as Record<string, string>))<MotifProps>`
  background: ${(p) => kc(p)['desktop-color-neutral-02']};
  border-radius: 12px;
  padding: 12px 16px;
  box-sizing: border-box;
`;

export const Divider = styled.hr.attrs(() => ({ 'data-kit': 'Divider' } as Record<string, string>))<MotifProps>`
  border: none;
  border-top: 1px solid ${(p) => kc(p)['desktop-color-neutral-04']};
  margin: 8px 0;
  width: 100%;
`;

export function EntityHero({ icon, title, subtitle, motif }: { icon?: ReactNode; title: ReactNode; subtitle?: ReactNode; motif?: Motif }) {
  return (
    <div data-kit="EntityHero" style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 8, textAlign: 'center' }}>
      {icon}
      <Heading size="xlarge-1" motif={motif}>{title}</Heading>
      {subtitle ? <Text color="tertiary" motif={motif}>{subtitle}</Text> : null}
    </div>
  );
}

const TabRow = styled.div<MotifProps>`
  display: flex;
  gap: 16px;
  border-bottom: 1px solid ${(p) => kc(p)['desktop-color-neutral-04']};
  button {
    ${typeCss('body')}
    background: none;
    border: none;
    border-bottom: 2px solid transparent;
    padding: 6px 0;
    cursor: pointer;
    color: ${(p) => kc(p).text02};
  }
  button[aria-selected='true'] { color: ${(p) => kc(p)['desktop-color-ublue-06']}; border-bottom-color: ${(p) => kc(p)['desktop-color-ublue-06']}; font-weight: 700; }
`;

export function Tabs<T extends string>({ tabs, value, onChange, motif }: { tabs: { id: T; label: ReactNode }[]; value: T; onChange: (id: T) => void; motif?: Motif }) {
  return (
    <TabRow data-kit="Tabs" role="tablist" $motif={motif}>
      {tabs.map((t) => (
        <button key={t.id} role="tab" aria-selected={t.id === value} onClick={() => onChange(t.id)}>
          {t.label}
        </button>
      ))}
    </TabRow>
  );
}

const Grid = styled.div<MotifProps>`
  display: grid;
  grid-template-columns: 220px 1fr;
  row-gap: 24px;
  column-gap: 32px;
  align-items: start;
  .kit-settings-title { grid-column: 1 / -1; }
`;

export function SettingsGrid({ title, rows, motif }: { title?: ReactNode; rows: { label: ReactNode; content: ReactNode }[]; motif?: Motif }) {
  return (
    <Grid data-kit="SettingsGrid" $motif={motif}>
      {title ? (
        <div className="kit-settings-title">
          <Heading size="xlarge-1" motif={motif}>{title}</Heading>
        </div>
      ) : null}
      {rows.map((r, i) => (
        <div key={i} style={{ display: 'contents' }}>
          <Text bold motif={motif}>{r.label}</Text>
          <div>{r.content}</div>
        </div>
      ))}
    </Grid>
  );
}

const TableEl = styled.table<MotifProps>`
  border-collapse: collapse;
  width: 100%;
  ${typeCss('body')}
  color: ${(p) => kc(p).text01};
  th { ${typeCss('heading-small')} color: ${(p) => kc(p).text02}; text-align: start; padding: 8px; border-bottom: 1px solid ${(p) => kc(p)['desktop-color-neutral-04']}; }
  th[aria-sort] { cursor: pointer; }
  td { padding: 8px; border-bottom: 1px solid ${(p) => kc(p)['desktop-color-neutral-03']}; }
`;

export interface Column<R> {
  id: string;
  label: ReactNode;
  render: (row: R) => ReactNode;
  sortValue?: (row: R) => number | string;
}

// A table with sortable columns; virtualised bodies come from the screens that need them.
export function Table<R>({ columns, rows, rowKey, motif }: { columns: Column<R>[]; rows: R[]; rowKey: (row: R) => string; motif?: Motif }) {
  const [sort, setSort] = useState<{ id: string; asc: boolean } | null>(null);
  const col = columns.find((c) => c.id === sort?.id);
  const sorted = col?.sortValue
    ? [...rows].sort((a, b) => {
        const x = col.sortValue!(a);
        const y = col.sortValue!(b);
        return (x < y ? -1 : x > y ? 1 : 0) * (sort!.asc ? 1 : -1);
      })
    : rows;
  return (
    <TableEl data-kit="Table" $motif={motif}>
      <thead>
        <tr>
          {columns.map((c) => (
            <th
              key={c.id}
              aria-sort={c.sortValue ? (sort?.id === c.id ? (sort.asc ? 'ascending' : 'descending') : 'none') : undefined}
              onClick={() => c.sortValue && setSort((s) => ({ id: c.id, asc: s?.id === c.id ? !s.asc : true }))}
            >
              {c.label}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {sorted.map((r) => (
          <tr key={rowKey(r)}>
            {columns.map((c) => (
              <td key={c.id}>{c.render(r)}</td>
            ))}
          </tr>
        ))}
      </tbody>
    </TableEl>
  );
}

const Bars = styled.div`
  display: flex;
  height: 8px;
  border-radius: 4px;
  overflow: hidden;
  width: 100%;
`;

export function StackedBar({ parts }: { parts: { value: number; color: string; label?: string }[] }) {
  const total = parts.reduce((s, p) => s + Math.max(0, p.value), 0) || 1;
  return (
    <Bars data-kit="StackedBar">
      {parts.map((p, i) => (
        <span key={i} title={p.label} style={{ width: `${(100 * Math.max(0, p.value)) / total}%`, background: p.color }} />
      ))}
    </Bars>
  );
}

export function Legend({ items, motif }: { items: { label: ReactNode; color: string }[]; motif?: Motif }) {
  return (
    <div data-kit="Legend" style={{ display: 'flex', gap: 16 }}>
      {items.map((it, i) => (
        <span key={i} style={{ display: 'inline-flex', alignItems: 'center', gap: 6 }}>
          <span style={{ width: 10, height: 10, borderRadius: 2, background: it.color }} />
          <Text size="caption" color="secondary" motif={motif}>{it.label}</Text>
        </span>
      ))}
    </div>
  );
}

const AvatarEl = styled.span<MotifProps & { $size: number }>`
  display: inline-flex;
  align-items: center;
  justify-content: center;
  width: ${(p) => p.$size}px;
  height: ${(p) => p.$size}px;
  border-radius: 50%;
  overflow: hidden;
  background: ${(p) => kc(p)['desktop-color-ublue-03']};
  color: ${(p) => kc(p)['desktop-color-ublue-07']};
  font-weight: 700;
  font-size: ${(p) => Math.round(p.$size * 0.4)}px;
  img { width: 100%; height: 100%; object-fit: cover; }
`;

export function Avatar({ name, picture, size = 32, motif }: { name: string; picture?: string; size?: number; motif?: Motif }) {
  const initials = name
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((w) => w[0]!.toUpperCase())
    .join('');
  return (
    <AvatarEl data-kit="Avatar" $size={size} $motif={motif} title={name}>
      {picture ? <img src={picture} alt={name} /> : initials}
    </AvatarEl>
  );
}

const MenuBox = styled.div<MotifProps>`
  width: 280px;
  display: flex;
  flex-direction: column;
  gap: 12px;
  .kit-menu-header { display: flex; align-items: center; gap: 10px; }
  .kit-menu-group { display: flex; flex-direction: column; gap: 4px; }
  .kit-menu-group button { ${typeCss('body')} text-align: start; background: none; border: none; padding: 6px 0; cursor: pointer; color: ${(p) => kc(p).text01}; }
  [data-kit='AccountMenuFooterLinks'] a { ${typeCss('link-small')} color: ${(p) => kc(p).text03}; }
`;

export interface AccountMenuProps {
  name: string;
  email?: string;
  picture?: string;
  groups: { label: ReactNode; onClick: () => void }[][];
  footerLinks?: { label: ReactNode; onClick: () => void }[];
  body?: ReactNode;
  motif?: Motif;
}

export function AccountMenu({ name, email, picture, groups, footerLinks = [], body, motif }: AccountMenuProps) {
  return (
    <MenuBox data-kit="AccountMenu" $motif={motif}>
      <div className="kit-menu-header">
        <Avatar name={name} picture={picture} size={40} motif={motif} />
        <div style={{ display: 'flex', flexDirection: 'column' }}>
          <Text bold motif={motif}>{name}</Text>
          {email ? <Text size="caption" color="tertiary" motif={motif}>{email}</Text> : null}
        </div>
      </div>
      {body}
      {groups.map((g, i) => (
        <div key={i} className="kit-menu-group">
          <Divider $motif={motif} />
          {g.map((a, j) => (
            <button key={j} onClick={a.onClick}>
              {a.label}
            </button>
          ))}
        </div>
      ))}
      {footerLinks.length ? (
        <div data-kit="AccountMenuFooterLinks">
          {footerLinks.map((l, i) => (
            <a key={i} onClick={l.onClick} role="link" tabIndex={0}>
              {l.label}
            </a>
          ))}
        </div>
      ) : null}
    </MenuBox>
  );
}

const Nav = styled.nav<MotifProps>`
  display: flex;
  align-items: center;
  gap: 8px;
  height: 60px;
  padding: 0 16px;
  box-sizing: border-box;
  background: ${(p) => kc(p)['desktop-color-neutral-01']};
  border-bottom: 1px solid ${(p) => kc(p)['desktop-color-neutral-03']};
  button {
    ${typeCss('body')}
    display: inline-flex;
    align-items: center;
    gap: 6px;
    height: 36px;
    padding: 0 12px;
    border: none;
    border-radius: 6px;
    background: none;
    cursor: pointer;
    color: ${(p) => kc(p).text02};
  }
  button[aria-current='page'] { background: ${(p) => kc(p)['desktop-color-ublue-01']}; color: ${(p) => kc(p)['desktop-color-ublue-06']}; font-weight: 700; }
`;

export function NavigationBar<T extends string>({ items, value, onChange, start, end, motif }: { items: { id: T; label: ReactNode; icon?: ReactNode }[]; value: T; onChange: (id: T) => void; start?: ReactNode; end?: ReactNode; motif?: Motif }) {
  return (
    <Nav data-kit="NavigationBar" $motif={motif}>
      {start}
      {items.map((it) => (
        <button key={it.id} aria-current={it.id === value ? 'page' : undefined} onClick={() => onChange(it.id)}>
          {it.icon}
          <span className="mobile-hidden">{it.label}</span>
        </button>
      ))}
      <span style={{ marginInlineStart: 'auto' }}>{end}</span>
    </Nav>
  );
}
