import { Component, type ErrorInfo, type ReactNode } from 'react';
import styled from 'styled-components';
import { Translation, useLocalization } from '../i18n';
import { Button, kc } from '../kit';
import { log } from '../api/client';
import { ErrorPage } from './ErrorPage';
import { reloadPages } from './window';

interface Props {
  openModal: () => void;
  children: ReactNode;
}

export class ErrorBoundary extends Component<Props, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    log.error(`Uncaught error: ${String(error)}\nStack trace: \n${info.componentStack ?? ''}`);
  }

  render() {
    return this.state.failed ? <GlobalError openModal={this.props.openModal} /> : this.props.children;
  }
}

const Screen = styled.div`
  position: absolute;
  inset: 0;
  background: ${(p) => kc(p)['desktop-color-mainbody-bg']};
`;

const InlineLink = styled.a`
  color: ${(p) => kc(p)['desktop-color-ublue-06']};
  cursor: pointer;
`;

function GlobalError({ openModal }: { openModal: () => void }) {
  const { t } = useLocalization();
  return (
    <Screen>
      <ErrorPage
        errorContent={{
          title: t('TIVORAN_DIRECTION_TROUBLE'),
          description: (
            <Translation
              id="GLOBAL_ERROR_DESCRIPTION"
              elements={[
                <InlineLink
                  id="error-get-in-touch"
                  role="link"
                  tabIndex={0}
                  onClick={(e) => {
                    e.preventDefault();
                    openModal();
                  }}
                />,
              ]}
            />
          ),
        }}
      >
        <div style={{ marginTop: 16 }}>
          <Button id="restart-application" variant="primary" onClick={reloadPages}>
            {t('RESTART_APPLICATION')}
          </Button>
        </div>
      </ErrorPage>
    </Screen>
  );
}
