// Seven buttons: a page of the main window each, and the exit.
import styled from 'styled-components';
import { useLocalization } from '../i18n';
import { colorsOf, IconExit, kc, Tooltip, useMotif, type MotifProps } from '../kit';
import { NavigationItems } from '../layout/navigation';
import { emitToMain } from './emit';

const Row = styled.div`
  display: flex;
  gap: 8px;
  margin-top: 16px;
  justify-content: center;
`;

const Button = styled.button<MotifProps>`
  width: 50px;
  height: 40px;
  box-sizing: border-box;
  padding: 10px 20px;
  display: flex;
  align-items: center;
  justify-content: center;
  border: none;
  border-radius: 8px;
  background: ${(p) => kc(p).neutral02};
  color: ${(p) => kc(p)['desktop-color-ublue-06']};
  cursor: pointer;
`;

export function TrayNavigationButtons() {
  const { t } = useLocalization();
  const colors = colorsOf(useMotif());
  return (
    <Row data-testid="tray-navigation">
      {NavigationItems.map(({ id, label, Icon }) => (
        <Tooltip key={id} content={t(label)}>
          <Button aria-label={t(label)} data-page={id} onClick={() => emitToMain('page-change', id)}>
            <Icon size="large" active />
          </Button>
        </Tooltip>
      ))}
      <Tooltip content={t('EXIT_TRAY_LABEL')}>
        <Button aria-label={t('EXIT_TRAY_LABEL')} data-testid="tray-exit" onClick={() => emitToMain('app-close-requested', '')}>
          <IconExit size="large" color={colors.red06} />
        </Button>
      </Tooltip>
    </Row>
  );
}
