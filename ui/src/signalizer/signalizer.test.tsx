// @vitest-environment happy-dom
import { cleanup, render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { LocalizationProvider } from '../i18n';
import { colorsOf, MotifContext } from '../kit';
import type { Interface } from '../wifi/records';
import { InterfaceImage } from './InterfaceImage';
import { Signalizer, type SignalizerVariant } from './Signalizer';

afterEach(cleanup);

const dark = colorsOf('dark');
const cssColor = (c: string) => {
  const probe = document.createElement('span');
  probe.style.color = c;
  return probe.style.color;
};
const inDark = (node: ReactNode) => (
  <LocalizationProvider>
    <MotifContext.Provider value="dark">{node}</MotifContext.Provider>
  </LocalizationProvider>
);

describe('Signalizer', () => {
  // [variant, value, text or null for nothing, colour name or undefined for the inherited one]
  const cases: Array<[SignalizerVariant, number, string | null, string | undefined]> = [
    ['latency', 12, '12 ms', 'success'],
    ['latency', 49.9, '49.9 ms', 'success'],
    ['latency', 50, '50 ms', 'warning'],
    ['latency', 0, '0 ms', 'warning'],
    ['latency', -3, '-3 ms', 'warning'],
    ['latency', 200, '200 ms', 'warning'],
    ['latency', 201, '201 ms', 'danger'],
    ['latency', Number.NaN, 'NaN ms', undefined],
    ['experience', 95.4, 'Excellent (95%)', 'success'],
    ['experience', 90, 'Excellent (90%)', 'success'],
    ['experience', 100.5, 'Good (101%)', 'warning'],
    ['experience', 70, 'Good (70%)', 'warning'],
    ['experience', 69.9, 'Poor (70%)', 'danger'],
    ['experience', 0.2, 'Poor (0%)', 'danger'],
    ['experience', 0, null, undefined],
    ['experience', -5, null, undefined],
    ['experience', Number.NaN, null, undefined],
    ['signal', -42.4, '-42 dBm', 'success'],
    ['signal', -75, '-75 dBm', 'success'],
    ['signal', -75.4, '-75 dBm', 'warning'],
    ['signal', -80, '-80 dBm', 'warning'],
    ['signal', 0, '0 dBm', 'warning'],
    ['signal', 3, '3 dBm', 'warning'],
    ['signal', -80.5, '-80 dBm', 'danger'],
    ['signal', -100, '-100 dBm', 'danger'],
    ['signal', -101, null, undefined],
    ['signal', Number.NaN, null, undefined],
    ['loss', 0, 'No Packet Loss', undefined],
    ['loss', 0.004, '0%', 'success'],
    ['loss', 0.01, '1%', 'warning'],
    ['loss', 0.1, '10%', 'warning'],
    ['loss', -0.2, '-20%', 'warning'],
    ['loss', 0.25, '25%', 'danger'],
    ['loss', 1, '100%', 'danger'],
    ['loss', 1.01, null, undefined],
    ['loss', Number.NaN, null, undefined],
  ];
  it.each(cases)('%s %d shows %j in %s', (variant, value, text, color) => {
    const { container } = render(inDark(<Signalizer variant={variant} value={value} />));
    const el = container.querySelector<HTMLElement>('[data-kit="Signalizer"]');
    if (text === null) {
      expect(container.textContent).toBe('');
      return;
    }
    expect(el?.textContent).toBe(text);
    expect(el?.dataset.color).toBe(color);
    // The colour drawn is the motif's colour of that name, or none of its own.
    expect(el?.style.color).toBe(color ? cssColor(dark[color]) : '');
  });
});

describe('InterfaceImage', () => {
  const ifc = (name: string, wireless?: Interface['wireless']): Interface => ({ id: name, name, wireless });
  it.each([
    ['a connected Wi-Fi interface', ifc('lab', { ssid: 'lab' }), 'wifi', 'Wifi'],
    ['an interface without a wireless part', ifc('eth0'), 'wifi', 'Wifi'],
    ['a wireless part without an SSID member', ifc('eth0', {}), 'wifi', 'Wifi'],
    ['utun', ifc('utun3', { ssid: '' }), 'tunnel', 'Tunnel'],
    ['tun', ifc('tun0', { ssid: '' }), 'tunnel', 'Tunnel'],
    ['a name with tun inside', ifc('wg-tun', { ssid: '' }), 'wired', 'Ethernet'],
    ['Ethernet', ifc('Ethernet', { ssid: '' }), 'wired', 'Ethernet'],
    ['no name', { id: 'x', wireless: { ssid: '' } }, 'wired', 'Ethernet'],
  ])('%s', (_, i, kind, icon) => {
    const { container } = render(<InterfaceImage ifc={i} />);
    const el = container.querySelector<HTMLElement>('[data-kit="InterfaceImage"]')!;
    expect(el.dataset.kind).toBe(kind);
    expect(el.querySelector('svg')?.getAttribute('data-icon')).toBe(icon);
  });

  it('is 24 pixels unless told, with its colour and a right margin of 12', () => {
    const a = render(<InterfaceImage ifc={ifc('lab', { ssid: 'lab' })} />).container.querySelector<HTMLElement>('[data-kit="InterfaceImage"]')!;
    expect([a.style.width, a.style.height, a.style.marginRight]).toEqual(['24px', '24px', '12px']);
    const b = render(<InterfaceImage ifc={ifc('eth0', { ssid: '' })} size={40} color="rgb(1, 2, 3)" />).container.querySelector<HTMLElement>('[data-kit="InterfaceImage"]')!;
    expect([b.style.width, b.style.color]).toEqual(['40px', 'rgb(1, 2, 3)']);
    expect(b.querySelector('svg')?.style.color).toBe('rgb(1, 2, 3)');
  });
});
