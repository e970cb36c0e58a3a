// The VPN button of the selected console and the account picture, at the right of the title.
import styled from 'styled-components';
import type { ConnectionStatus, Console, GeneralProfileResponse } from '../api/records';
import { Translation, useLocalization } from '../i18n';
import { Avatar, colorsOf, IconShield, Tooltip, useMotif } from '../kit';
import { getWayspanStateText, selectedConsole, wayspanFlags } from '../wayspan/wayspanState';
import { Duration } from '../widgets/Duration';
import { emitToMain } from './emit';

const Row = styled.div`
  display: flex;
  align-items: center;
  gap: 12px;
`;

const VpnButton = styled.button`
  display: inline-flex;
  align-items: center;
  gap: 4px;
  padding: 4px;
  border: none;
  background: none;
  cursor: pointer;
  color: inherit;
  font: inherit;
  &:disabled {
    cursor: default;
  }
`;

const Name = styled.span`
  max-width: 120px;
  overflow: hidden;
  text-overflow: ellipsis;
  white-space: nowrap;
  font-weight: 700;
`;

export interface TrayWayspanProps {
  consoles?: Console[] | null;
  status?: ConnectionStatus | null;
  profile?: GeneralProfileResponse | null;
}

export function TrayWayspan({ consoles, status, profile }: TrayWayspanProps) {
  const { t } = useLocalization();
  const motif = useMotif();
  const colors = colorsOf(motif);
  const selected = selectedConsole(consoles, status);
  const flags = wayspanFlags(status);
  const busy = flags.connecting || flags.disconnecting;
  let button = null;
  if (selected) {
    const stateText = getWayspanStateText(selected, flags, t);
    const tooltip = flags.on ? (
      <Translation id="WAYSPAN_CONNECTION_TITLE" values={{ title: stateText }} elements={[<Duration key="d" since={status?.stateChangedAt || Date.now()} />]} />
    ) : (
      stateText
    );
    button = (
      <Tooltip content={tooltip}>
        <VpnButton data-testid="tray-vpn-button" disabled={busy} onClick={() => emitToMain('connection', '')} style={{ color: colors.text01 }}>
          <IconShield variant={flags.on ? 'fill' : 'outline'} active={flags.on} color={busy ? colors.orange06 : flags.on ? colors.green06 : undefined} />
          <Name title={selected.name}>{selected.name}</Name>
        </VpnButton>
      </Tooltip>
    );
  }
  return (
    <Row>
      {button}
      <span style={{ pointerEvents: 'none' }} data-testid="tray-avatar">
        <Avatar name={profile?.username || 'User'} picture={profile?.picture} size={40} />
      </span>
    </Row>
  );
}
