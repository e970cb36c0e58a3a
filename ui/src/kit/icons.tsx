// One component per glyph, drawn in a 24 by 24 view box.
import type { CSSProperties, ReactNode } from 'react';

export const ICON_SIZES = { small: 12, medium: 16, original: 20, navigation: 22, large: 24, logo: 28, header: 56, full: '100%' } as const;
export type IconSize = keyof typeof ICON_SIZES;
export type IconVariant = 'outline' | 'fill' | 'twoTone';

export interface IconProps {
  size?: IconSize;
  variant?: IconVariant;
  color?: string;
  actionable?: boolean;
  transparent?: boolean;
  active?: boolean;
  // Enlarges the glyph by 1.28 and pulls it back with negative margins.
  outerMargin?: boolean;
  className?: string;
  style?: CSSProperties;
  title?: string;
  onClick?: () => void;
}

type Draw = (variant: IconVariant) => ReactNode;

function makeIcon(name: string, draw: Draw) {
  function Icon({ size = 'original', variant = 'outline', color, actionable, transparent, active, outerMargin, className, style, title, onClick }: IconProps) {
    const px = ICON_SIZES[size];
    const box = typeof px === 'number' && outerMargin ? px * 1.28 : px;
    const pull = typeof px === 'number' && outerMargin ? -(px * 0.14) : 0;
    return (
      <svg
        data-icon={name}
        className={[className, actionable ? 'kit-icon-actionable' : '', active ? 'kit-icon-active' : ''].filter(Boolean).join(' ') || undefined}
        viewBox="0 0 24 24"
        width={box}
        height={box}
        role={title ? 'img' : undefined}
        aria-hidden={title ? undefined : true}
        onClick={onClick}
        style={{
          color: color ?? 'currentColor',
          opacity: transparent ? 0.35 : undefined,
          cursor: actionable ? 'pointer' : undefined,
          margin: pull ? pull : undefined,
          flexShrink: 0,
          ...style,
        }}
      >
        {title ? <title>{title}</title> : null}
        {draw(variant)}
      </svg>
    );
  }
  Icon.displayName = `Icon${name}`;
  return Icon;
}

const stroke = { fill: 'none', stroke: 'currentColor', strokeWidth: 1.6, strokeLinecap: 'round', strokeLinejoin: 'round' } as const;
const filled = (v: IconVariant) => (v === 'fill' ? 'currentColor' : v === 'twoTone' ? 'currentColor' : 'none');
const fillOpacity = (v: IconVariant) => (v === 'twoTone' ? 0.2 : 1);

export const IconClose = makeIcon('Close', () => <path {...stroke} d="M6 6l12 12M18 6L6 18" />);
export const IconCheck = makeIcon('Check', () => <path {...stroke} d="M5 12.5l4.5 4.5L19 7.5" />);
export const IconChevronDown = makeIcon('ChevronDown', () => <path {...stroke} d="M6 9l6 6 6-6" />);
export const IconSuccess = makeIcon('Success', (v) => (
  <>
    <circle cx="12" cy="12" r="9" fill={filled(v)} fillOpacity={fillOpacity(v)} stroke="currentColor" strokeWidth={1.6} />
    <path {...stroke} stroke={v === 'fill' ? '#fff' : 'currentColor'} d="M8 12.3l2.7 2.7L16 9.7" />
  </>
));
export const IconDanger = makeIcon('Danger', (v) => (
  <>
    <circle cx="12" cy="12" r="9" fill={filled(v)} fillOpacity={fillOpacity(v)} stroke="currentColor" strokeWidth={1.6} />
    <path {...stroke} stroke={v === 'fill' ? '#fff' : 'currentColor'} d="M12 7.5v5.5M12 16.2v.3" />
  </>
));
export const IconWarning = makeIcon('Warning', (v) => (
  <>
    <path d="M12 3.5l9.5 16.5h-19z" fill={filled(v)} fillOpacity={fillOpacity(v)} stroke="currentColor" strokeWidth={1.6} strokeLinejoin="round" />
    <path {...stroke} stroke={v === 'fill' ? '#fff' : 'currentColor'} d="M12 9.5v4.5M12 16.8v.2" />
  </>
));
export const IconInfo = makeIcon('Info', (v) => (
  <>
    <circle cx="12" cy="12" r="9" fill={filled(v)} fillOpacity={fillOpacity(v)} stroke="currentColor" strokeWidth={1.6} />
    <path {...stroke} stroke={v === 'fill' ? '#fff' : 'currentColor'} d="M12 11v5.5M12 7.8v.2" />
  </>
));
export const IconSearch = makeIcon('Search', () => <path {...stroke} d="M10.5 17a6.5 6.5 0 1 0 0-13 6.5 6.5 0 0 0 0 13zM15.5 15.5L20 20" />);
export const IconEye = makeIcon('Eye', () => (
  <>
    <path {...stroke} d="M2.5 12s3.5-6.5 9.5-6.5S21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z" />
    <circle {...stroke} cx="12" cy="12" r="3" />
  </>
));
export const IconEyeOff = makeIcon('EyeOff', () => (
  <path {...stroke} d="M4 4l16 16M9.9 5.8A9.6 9.6 0 0 1 12 5.5c6 0 9.5 6.5 9.5 6.5a17 17 0 0 1-2.7 3.5M6.3 7.2C3.9 8.9 2.5 12 2.5 12S6 18.5 12 18.5c1.6 0 3-.4 4.2-1.1M10 10a3 3 0 0 0 4 4" />
));
export const IconCopy = makeIcon('Copy', () => (
  <>
    <rect {...stroke} x="8.5" y="8.5" width="11" height="11" rx="2" />
    <path {...stroke} d="M15.5 8.5V6.5a2 2 0 0 0-2-2h-7a2 2 0 0 0-2 2v7a2 2 0 0 0 2 2h2" />
  </>
));
export const IconFile = makeIcon('File', () => <path {...stroke} d="M14 3.5H7a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8.5zM14 3.5v5h5M9 13h6M9 16.5h4" />);
export const IconWifi = makeIcon('Wifi', () => <path {...stroke} d="M2.5 9a14 14 0 0 1 19 0M5.5 12.5a9.5 9.5 0 0 1 13 0M8.5 16a5 5 0 0 1 7 0M12 19.5v.1" />);
export const IconWifiOff = makeIcon('WifiOff', () => <path {...stroke} d="M3 3l18 18M2.5 9a14 14 0 0 1 4.3-2.8M10.5 5.6A14 14 0 0 1 21.5 9M5.5 12.5a9.5 9.5 0 0 1 4-2.2M8.5 16a5 5 0 0 1 7 0M12 19.5v.1" />);
export const IconLocation = makeIcon('Location', (v) => (
  <>
    <path d="M12 21s-6.5-5.6-6.5-11a6.5 6.5 0 0 1 13 0c0 5.4-6.5 11-6.5 11z" fill={filled(v)} fillOpacity={fillOpacity(v)} stroke="currentColor" strokeWidth={1.6} />
    <circle {...stroke} cx="12" cy="10" r="2.3" />
  </>
));
export const IconSpeed = makeIcon('Speed', () => <path {...stroke} d="M4.2 17.5a8.5 8.5 0 1 1 15.6 0M12 13.5l4-4.5M12 14.5v.1" />);
export const IconSignal = makeIcon('Signal', () => <path {...stroke} d="M5 19v-3M9.5 19v-6.5M14 19V9M18.5 19V5" />);
export const IconScan = makeIcon('Scan', () => <path {...stroke} d="M12 12l6.5-6.5M19.5 12A7.5 7.5 0 1 1 12 4.5M16 12a4 4 0 1 1-4-4" />);
export const IconDevices = makeIcon('Devices', () => (
  <>
    <rect {...stroke} x="3" y="5" width="13" height="9.5" rx="1.5" />
    <path {...stroke} d="M6.5 18h6M9.5 14.5V18" />
    <rect {...stroke} x="17.5" y="9" width="4" height="9" rx="1" />
  </>
));
// The device glyphs shown where a device has no picture: the maker's square device, a
// router, and any other device.
export const IconMakerDevice = makeIcon('MakerDevice', () => (
  <>
    <rect {...stroke} x="3.5" y="3.5" width="17" height="17" rx="4" />
    <circle cx="12" cy="12" r="3.2" fill="currentColor" />
  </>
));
export const IconRouter = makeIcon('Router', () => (
  <>
    <rect {...stroke} x="3" y="13" width="18" height="6.5" rx="1.5" />
    <path {...stroke} d="M7 16.2h.1M10 16.2h.1M12 13V8M8.5 6.5a5 5 0 0 1 7 0M6.2 4.2a8.2 8.2 0 0 1 11.6 0" />
  </>
));
export const IconDevice = makeIcon('Device', () => (
  <>
    <rect {...stroke} x="4" y="3.5" width="16" height="12" rx="1.5" />
    <path {...stroke} d="M2.5 19.5h19M9 15.5v4M15 15.5v4" />
  </>
));
export const IconShield = makeIcon('Shield', (v) => (
  <path d="M12 3l7.5 3v5.5c0 4.6-3.2 8.3-7.5 9.5-4.3-1.2-7.5-4.9-7.5-9.5V6z" fill={filled(v)} fillOpacity={fillOpacity(v)} stroke="currentColor" strokeWidth={1.6} strokeLinejoin="round" />
));
export const IconSettings = makeIcon('Settings', () => (
  <>
    <circle {...stroke} cx="12" cy="12" r="3" />
    <path {...stroke} d="M12 2.8v2.4M12 18.8v2.4M21.2 12h-2.4M5.2 12H2.8M18.5 5.5l-1.7 1.7M7.2 16.8l-1.7 1.7M18.5 18.5l-1.7-1.7M7.2 7.2L5.5 5.5" />
  </>
));
export const IconRestart = makeIcon('Restart', () => <path {...stroke} d="M4.5 12a7.5 7.5 0 1 0 2.2-5.3M4.5 4.5v4h4" />);
export const IconTrouble = makeIcon('Trouble', (v) => (
  <>
    <path d="M4 18.5l8-14 8 14z" fill={filled(v)} fillOpacity={fillOpacity(v)} stroke="currentColor" strokeWidth={1.6} strokeLinejoin="round" />
    <path {...stroke} d="M9.5 14.5l5-3M9.5 11.5l5 3" />
  </>
));
export const IconArrowUp = makeIcon('ArrowUp', () => <path {...stroke} d="M12 19V5M6 11l6-6 6 6" />);
export const IconArrowDown = makeIcon('ArrowDown', () => <path {...stroke} d="M12 5v14M6 13l6 6 6-6" />);
export const IconPeople = makeIcon('People', () => (
  <>
    <circle {...stroke} cx="9" cy="8" r="3.2" />
    <path {...stroke} d="M3 19.5c0-3.3 2.7-5.5 6-5.5s6 2.2 6 5.5M15.5 5.2a3.2 3.2 0 0 1 0 5.6M17.5 14.3c2 .7 3.5 2.6 3.5 5.2" />
  </>
));
export const IconExit = makeIcon('Exit', () => <path {...stroke} d="M14 4.5H6.5a2 2 0 0 0-2 2v11a2 2 0 0 0 2 2H14M10 12h10M16.5 8.5L20 12l-3.5 3.5" />);
export const IconOffline = makeIcon('Offline', () => <path {...stroke} d="M3 3l18 18M6.5 18.5h10.8a4 4 0 0 0 1.6-7.7M14.6 6.4A6 6 0 0 0 6.2 10 4.3 4.3 0 0 0 4 17.3" />);
