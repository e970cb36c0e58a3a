// Stand-in for the main layout: the navigation bar with the six screens' titles.
import { useState } from 'react';
import { useLocalization } from '../i18n';
import { EmptyState, IconDevices, IconScan, IconSettings, IconShield, IconSignal, IconSpeed, Logo, NavigationBar } from '../kit';
import { useMotif } from '../entry/UiThemeProvider';

const PAGES = [
  { id: 'speed', key: 'SPEED_PAGE', icon: <IconSpeed /> },
  { id: 'signal', key: 'SIGNAL_PAGE', icon: <IconSignal /> },
  { id: 'scan', key: 'SCAN_PAGE', icon: <IconScan /> },
  { id: 'lan', key: 'DISCOVERY_PAGE', icon: <IconDevices /> },
  { id: 'wayspan', key: 'WAYSPAN_PAGE', icon: <IconShield /> },
  { id: 'settings', key: 'SETTINGS_PAGE', icon: <IconSettings /> },
] as const;

export function LayoutPlaceholder() {
  const { t } = useLocalization();
  const [motif] = useMotif();
  const [page, setPage] = useState<string>('scan');
  const current = PAGES.find((p) => p.id === page)!;
  return (
    <div id="layout" data-ready="true" style={{ height: '100%' }}>
      <NavigationBar
        items={PAGES.map((p) => ({ id: p.id, label: t(p.key), icon: p.icon }))}
        value={page}
        onChange={setPage}
        start={<Logo motif={motif} />}
      />
      <EmptyState icon={current.icon} title={t(current.key)} />
    </div>
  );
}
