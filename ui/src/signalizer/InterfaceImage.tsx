// The icon of a network interface on the Speed and Discovery pages: Wi-Fi, tunnel or wire.
import { IconEthernet, IconTunnel, IconWifi } from '../kit';
import { ICON_SIZE } from '../wifi/rules';
import type { Interface } from '../wifi/records';

export type InterfaceKind = 'wifi' | 'tunnel' | 'wired';

// An interface without any wireless part counts as Wi-Fi: only an empty SSID says wired.
export function interfaceKind(ifc: Pick<Interface, 'name' | 'wireless'>): InterfaceKind {
  if (ifc.wireless?.ssid !== '') return 'wifi';
  const name = ifc.name ?? '';
  if (name.startsWith('utun') || name.startsWith('tun')) return 'tunnel';
  return 'wired';
}

const ICONS = { wifi: IconWifi, tunnel: IconTunnel, wired: IconEthernet } as const;

export interface InterfaceImageProps {
  ifc: Pick<Interface, 'name' | 'wireless'>;
  color?: string;
  size?: number;
}

export function InterfaceImage({ ifc, color, size = ICON_SIZE }: InterfaceImageProps) {
  const kind = interfaceKind(ifc);
  const Icon = ICONS[kind];
  return (
    <span data-kit="InterfaceImage" data-kind={kind} style={{ display: 'inline-flex', alignSelf: 'center', alignItems: 'center', width: size, height: size, marginRight: 12, color }}>
      <Icon size="full" color={color} />
    </span>
  );
}
