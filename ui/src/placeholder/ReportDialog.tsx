// Stand-in for the report dialog: its frame only.
import { useLocalization } from '../i18n';
import { Modal } from '../kit';

export function ReportDialogPlaceholder({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  const { t } = useLocalization();
  return <Modal isOpen={isOpen} onClose={onClose} title={t('TIVORAN_DESKTOP_FEEDBACK')} />;
}
