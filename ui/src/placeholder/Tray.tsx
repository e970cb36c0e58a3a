// Stand-in for the tray pop-up view.
import { useLocalization } from '../i18n';
import { Logo, Text } from '../kit';
import { useMotif } from '../entry/UiThemeProvider';

export function TrayPlaceholder() {
  const { t } = useLocalization();
  const [motif] = useMotif();
  return (
    <div id="tray" data-ready="true" style={{ display: 'flex', alignItems: 'center', gap: 8, padding: 16 }}>
      <Logo motif={motif} />
      <Text bold>{t('TIVORAN')}</Text>
    </div>
  );
}
