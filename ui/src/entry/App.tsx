import { useCallback, useState } from 'react';
import { GlobalStyles, ToastProvider } from '../kit';
import { ReportDialogPlaceholder } from '../placeholder/ReportDialog';
import { Store } from '../store/Store';
import { Tray } from '../tray/Tray';
import { ErrorBoundary } from './ErrorBoundary';
import { Main } from './Main';
import { UiThemeProvider } from './UiThemeProvider';
import { windowLabel } from './window';

export const TRAY_WINDOW = 'tray_window';

export function App() {
  const [reportOpen, setReportOpen] = useState(false);
  const openModal = useCallback(() => setReportOpen(true), []);
  const tray = windowLabel() === TRAY_WINDOW;
  return (
    <Store>
      <UiThemeProvider>
        <GlobalStyles />
        <ErrorBoundary openModal={openModal}>
          {tray ? (
            <Tray />
          ) : (
            <ToastProvider>
              <Main openReportModal={openModal} />
            </ToastProvider>
          )}
        </ErrorBoundary>
        <ReportDialogPlaceholder isOpen={reportOpen} onClose={() => setReportOpen(false)} />
      </UiThemeProvider>
    </Store>
  );
}
