// The VPN flags of a connection status and the state text of a console, shared by the
// pop-up and the Wayspan page.
import type { ConnectionStatus, Console } from '../api/records';
import { isWayspanOn } from '../entry/UiThemeProvider';
import type { TranslateFn } from '../i18n';

export interface WayspanFlags {
  on: boolean;
  connecting: boolean;
  disconnecting: boolean;
}

export function wayspanFlags(status: ConnectionStatus | null | undefined): WayspanFlags {
  if (!status) return { on: false, connecting: false, disconnecting: false };
  const established = status.state === 'connection.state.established';
  return {
    on: isWayspanOn(status),
    connecting: status.state === 'connection.state.connecting' || (established && status.statistics?.rx === 0),
    disconnecting: status.state === 'connection.state.disconnecting',
  };
}

export function selectedConsole(consoles: Console[] | null | undefined, status: ConnectionStatus | null | undefined): Console | undefined {
  if (!Array.isArray(consoles) || !status) return undefined;
  return consoles.find((c) => c.invitationSecret === status.invitationSecret);
}

export function hasNoWayspanAccess(c: Console): boolean {
  return c.wayspan === 'console.wayspan.unsupported' || c.wayspan === 'console.wayspan.disabled' || (c.source === 'console.source.sso' && !c.owner);
}

export function getWayspanStateText(c: Console, flags: WayspanFlags, t: TranslateFn): string {
  const key = hasNoWayspanAccess(c)
    ? 'NO_WAYSPAN_ACCESS'
    : flags.on
      ? 'CONNECTED_LABEL'
      : flags.connecting
        ? 'CONNECTING_PROGRESS_LABEL'
        : flags.disconnecting
          ? 'DISCONNECTING_PROGRESS_LABEL'
          : 'DISCONNECTED_LABEL';
  return t(key) ?? key;
}
