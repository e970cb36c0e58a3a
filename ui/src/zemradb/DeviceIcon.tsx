// The picture of a device wherever the pages draw one: the cached product picture, or a glyph
// while there is no address or the picture did not load.
import { memo, useState } from 'react';
import { colorsOf, IconDevice, IconMakerDevice, IconRouter, useMotif } from '../kit';

export const DEVICE_ICON_SIZES = { small: 20, normal: 24, medium: 40, large: 72, entity: 80 } as const;
export type DeviceIconSize = keyof typeof DEVICE_ICON_SIZES;

export interface DeviceIconProps {
  alt?: string;
  size?: DeviceIconSize;
  src?: string;
  title?: string;
  showTitle?: boolean;
  isRouter?: boolean;
}

function DeviceIconView({ alt = '', size = 'normal', src = '', title, showTitle = false, isRouter = false }: DeviceIconProps) {
  const colors = colorsOf(useMotif());
  // The address that failed; another address is tried afresh.
  const [failed, setFailed] = useState<string | null>(null);
  const px = DEVICE_ICON_SIZES[size] ?? DEVICE_ICON_SIZES.normal;
  const tooltip = showTitle ? title : undefined;
  const box = { width: px, height: px, flexShrink: 0 } as const;

  if (src !== '' && failed !== src) {
    return (
      <img
        data-kit="DeviceIcon"
        data-size={size}
        src={src}
        alt={alt}
        title={tooltip}
        width={px}
        height={px}
        decoding="async"
        style={{ ...box, objectFit: 'contain', objectPosition: 'center', display: 'block' }}
        onError={() => setFailed(src)}
      />
    );
  }
  const Glyph = alt.includes('Corvane') ? IconMakerDevice : isRouter ? IconRouter : IconDevice;
  const color = Glyph === IconMakerDevice ? colors.uBlue06 : colors['desktop-color-text-3'];
  return (
    <span data-kit="DeviceIcon" data-size={size} data-glyph={Glyph.displayName} role="img" aria-label={alt || undefined} title={tooltip} style={{ ...box, display: 'inline-flex' }}>
      <Glyph size="full" color={color} />
    </span>
  );
}

// Long device lists redraw often (discovery frames); a row whose picture is unchanged skips it.
export const DeviceIcon = memo(DeviceIconView);
