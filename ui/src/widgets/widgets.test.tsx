// @vitest-environment happy-dom
import { act, cleanup, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LocalizationProvider, makeTranslate } from '../i18n';
import { convertSpeed, SpeedIndicator } from '../speed/speedTexts';
import { Duration, humanize } from './Duration';
import { keepRates, SignalStatistics } from './SignalStatistics';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const t = makeTranslate(null);
const withText = (node: ReactNode) => <LocalizationProvider>{node}</LocalizationProvider>;

describe('humanize', () => {
  it.each([
    [30_000, 'a few seconds'],
    [59_999, 'a few seconds'],
    [60_000, '1 min'],
    [3_610_000, '1 hr 10 sec'],
    [(365 + 31) * 86_400_000 + 5 * 60_000, '1 yr 1 mth 1 day 5 min'],
    [2 * 86_400_000 + 3 * 3_600_000, '2 days 3 hr'],
  ])('%d ms reads "%s"', (ms, text) => {
    expect(humanize(ms, t, 'en')).toBe(text);
  });

  it('writes the units in the language given, and survives a language the engine lacks', () => {
    expect(humanize(3_600_000, t, 'de-DE')).toBe('1 Std.');
    expect(humanize(60_000, t, 'no-such-language-tag-!')).toBe('1 min');
  });
});

describe('Duration', () => {
  it('counts on its own timer and catches up with the clock only when since changes', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-01-01T12:00:00Z'));
    const since = Date.now() - 59_000;
    const view = render(withText(<Duration since={since} />));
    expect(view.container.textContent).toBe('a few seconds ');
    act(() => vi.advanceTimersByTime(1000));
    expect(view.container.textContent).toBe('1 min ');
    // The clock jumps (the window was hidden and the timers throttled): the text follows the timer.
    vi.setSystemTime(Date.now() + 3_600_000);
    act(() => vi.advanceTimersByTime(1000));
    expect(view.container.textContent).toBe('1 min 1 sec ');
    view.rerender(withText(<Duration since={since + 1} />));
    expect(view.container.textContent).toBe('1 hr 1 min ');
  });
});

describe('speeds', () => {
  it.each([
    [12_500_000, 2, false, { integer: '100', units: 'Mbps' }],
    [12_500_000, 0, false, { integer: '100', units: 'Mbps' }],
    [10_000, 2, false, { integer: '80', units: 'Kbps' }],
    [200_000_000, 2, false, { integer: '1', fraction: '6', units: 'Gbps' }],
    [124_999_500, 2, false, { integer: '1000', units: 'Mbps' }],
    [200_000_000, 0, true, { integer: '1600', units: 'Mbps' }],
    [Number.NaN, 2, false, { integer: '0', units: 'Kbps' }],
  ])('%d bytes/s at precision %d (fixed %s)', (bytes, precision, fixed, out) => {
    expect(convertSpeed(bytes, precision, fixed)).toEqual(out);
  });

  it('shows "-- Mbps" for no speed, and nothing without units', () => {
    render(withText(<SpeedIndicator direction="down" speedBps={0} />));
    expect(screen.getByText('-- Mbps')).toBeTruthy();
    cleanup();
    const view = render(withText(<SpeedIndicator direction="up" showUnits={false} />));
    expect(view.container.textContent).toBe('');
  });
});

describe('SignalStatistics', () => {
  it('keeps a direction whose new value is 0', () => {
    let kept = keepRates({ rx: 0, tx: 0 }, 300_000_000, 125_000_000);
    expect(kept).toEqual({ rx: 300_000_000, tx: 125_000_000 });
    kept = keepRates(kept, 0, undefined);
    expect(kept).toEqual({ rx: 300_000_000, tx: 125_000_000 });
    expect(keepRates(kept, 1, 2)).toEqual({ rx: 1, tx: 2 });
  });

  it('draws the kept pair with its caption', () => {
    const view = render(withText(<SignalStatistics rx={300_000_000} tx={12_500_000} precision={1} />));
    expect(view.container.textContent).toBe('PHY Speed100 Mbps2.4 Gbps');
    view.rerender(withText(<SignalStatistics rx={0} tx={12_500_000} precision={1} />));
    expect(view.container.textContent).toBe('PHY Speed100 Mbps2.4 Gbps');
  });
});
