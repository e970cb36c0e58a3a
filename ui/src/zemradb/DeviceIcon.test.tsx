// @vitest-environment happy-dom
import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { DEVICE_ICON_SIZES, DeviceIcon, type DeviceIconProps } from './DeviceIcon';

afterEach(cleanup);

const shown = (c: HTMLElement) => c.querySelector('[data-kit="DeviceIcon"]')!;

describe('DeviceIcon', () => {
  it.each(Object.entries(DEVICE_ICON_SIZES))('%s is %i pixels square, as picture and as glyph', (size, px) => {
    const { container, rerender } = render(<DeviceIcon size={size as DeviceIconProps['size']} src="asset://localhost/a.png" alt="x" />);
    expect(shown(container).tagName).toBe('IMG');
    expect([shown(container).getAttribute('width'), shown(container).getAttribute('height')]).toEqual([String(px), String(px)]);
    rerender(<DeviceIcon size={size as DeviceIconProps['size']} alt="x" />);
    expect(shown(container).tagName).toBe('SPAN');
    expect((shown(container) as HTMLElement).style.width).toBe(`${px}px`);
  });

  it.each([
    ['Corvane Access Point', false, 'IconMakerDevice'],
    ['Corvane Router', true, 'IconMakerDevice'],
    ['Other Router', true, 'IconRouter'],
    ['Printer', false, 'IconDevice'],
  ])('without a picture, %j (router: %s) shows %s', (alt, isRouter, glyph) => {
    const { container } = render(<DeviceIcon alt={alt} isRouter={isRouter} />);
    expect(shown(container).getAttribute('data-glyph')).toBe(glyph);
  });

  it('a picture that fails to load gives way to the glyph until another address comes', () => {
    const { container, rerender } = render(<DeviceIcon src="asset://localhost/missing.png" alt="Corvane AP" />);
    fireEvent.error(shown(container));
    expect(shown(container).getAttribute('data-glyph')).toBe('IconMakerDevice');
    rerender(<DeviceIcon src="asset://localhost/missing.png" alt="Corvane AP" />);
    expect(shown(container).tagName).toBe('SPAN');
    rerender(<DeviceIcon src="asset://localhost/other.png" alt="Corvane AP" />);
    expect(shown(container).tagName).toBe('IMG');
    expect(shown(container).getAttribute('src')).toBe('asset://localhost/other.png');
  });

  it('the title is a tooltip only when asked for', () => {
    const { container, rerender } = render(<DeviceIcon src="a.png" title="Lab AP" />);
    expect(shown(container).getAttribute('title')).toBeNull();
    rerender(<DeviceIcon src="a.png" title="Lab AP" showTitle />);
    expect(shown(container).getAttribute('title')).toBe('Lab AP');
  });
});
