// The global error banners: each new `errorGlobal` record raises its notification in the
// centre of the main window for 10 s.
import { useEffect } from 'react';
import { useLocalization } from '../i18n';
import { IconOffline, IconWarning, colorsOf, useToasts } from '../kit';
import { useStore } from '../store/Store';

export const BANNER_MS = 10_000;
export const BANNER_WIDTH = 300;

export function Errors() {
  const [state] = useStore();
  const toasts = useToasts();
  const { t } = useLocalization();
  const error = state.errorGlobal;

  useEffect(() => {
    if (!error) return;
    const light = colorsOf('light');
    const offline = error.type === 'offline';
    toasts.createNotification(
      {
        id: offline ? 'offline' : 'unavailable',
        type: offline ? 'danger' : 'info',
        icon: offline ? <IconOffline color={light.text02} /> : <IconWarning color={light.text02} />,
        title: t(offline ? 'NETWORK_IS_OFFLINE' : 'TIVORAN_DESKTOP_SERVICE_UNAVAILABLE'),
        duration: BANNER_MS,
        width: BANNER_WIDTH,
        background: offline ? light.red06 : light.orange06,
        textColor: light.text02,
      },
      'center',
    );
    // Each new record, not each new text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [error]);
  return null;
}
