// The six screens in the order of the navigation bar, and the bar itself.
import type { ReactElement } from 'react';
import styled from 'styled-components';
import { useLocalization } from '../i18n';
import { IconDevices, IconScan, IconSettings, IconShield, IconSignal, IconSpeed, kc, type IconProps, type MotifProps } from '../kit';
import type { PageId } from '../events/windowEvents';

export interface NavigationItem {
  id: PageId;
  label: string; // translation key
  Icon: (props: IconProps) => ReactElement;
}

export const NavigationItems: readonly NavigationItem[] = [
  { id: 'speed', label: 'SPEED_PAGE', Icon: IconSpeed },
  { id: 'signal', label: 'SIGNAL_PAGE', Icon: IconSignal },
  { id: 'scan', label: 'SCAN_PAGE', Icon: IconScan },
  { id: 'lan', label: 'DISCOVERY_PAGE', Icon: IconDevices },
  { id: 'wayspan', label: 'WAYSPAN_PAGE', Icon: IconShield },
  { id: 'settings', label: 'SETTINGS_PAGE', Icon: IconSettings },
];

export const DEFAULT_PAGE: PageId = 'scan';

export function navigationItem(id: unknown): NavigationItem | undefined {
  return NavigationItems.find((item) => item.id === id);
}

const Bar = styled.nav<MotifProps>`
  position: absolute;
  left: 0;
  right: 0;
  bottom: 0;
  height: 60px;
  box-sizing: border-box;
  border-top: 1px solid ${(p) => kc(p)['desktop-color-neutral-03']};
  background: ${(p) => kc(p)['desktop-color-mainbody-bg']};
  display: flex;
  justify-content: center;
  align-items: center;
  gap: 35.2px;
`;

const Item = styled.button<MotifProps & { $active: boolean }>`
  display: flex;
  flex-direction: column;
  align-items: center;
  padding: 17px 20px;
  margin: -17px 0;
  background: none;
  border: none;
  cursor: pointer;
  font-family: inherit;
  color: ${(p) => (p.$active ? kc(p)['desktop-color-ublue-06'] : kc(p).text03)};
  .nav-label {
    font-size: 11px;
    line-height: 14px;
    transition: color 0.3s;
    color: ${(p) => (p.$active ? kc(p)['desktop-color-ublue-06'] : kc(p).text03)};
  }
  &:hover .nav-label {
    color: ${(p) => (p.$active ? kc(p)['desktop-color-ublue-06'] : kc(p).text02)};
  }
`;

export function NavigationBar({ page, onSelect }: { page: string; onSelect: (id: PageId) => void }) {
  const { t } = useLocalization();
  return (
    <Bar data-testid="navigation-bar">
      {NavigationItems.map(({ id, label, Icon }) => (
        <Item key={id} $active={id === page} aria-current={id === page ? 'page' : undefined} data-page={id} onClick={() => onSelect(id)}>
          <Icon size="large" active={id === page} />
          <span className="nav-label">{t(label)}</span>
        </Item>
      ))}
    </Bar>
  );
}
