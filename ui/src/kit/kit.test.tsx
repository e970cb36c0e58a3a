// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { ThemeProvider } from 'styled-components';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MotifContext } from './motif';
import { SidePanel } from './Structure';
import { Text } from './Text';
import type { Motif } from './theme';
import { ToastProvider, useToasts, type ToastHandle, type ToastService } from './toast';
import { useOnKeydown } from './useOnKeydown';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const styleText = () => [...document.querySelectorAll('style')].map((s) => s.textContent).join('\n');
const ruleFor = (el: Element) => {
  const cls = [...el.classList].find((c) => styleText().includes('.' + c + '{'));
  return cls ? styleText().split('.' + cls + '{')[1]!.split('}')[0]! : '';
};

describe('motif', () => {
  function Themed({ motif }: { motif: Motif }) {
    return (
      <ThemeProvider theme={{ motif }}>
        <MotifContext.Provider value={motif}>
          <Text color="tertiary">tertiary</Text>
          <Text color="tertiary" motif="dark">
            own
          </Text>
        </MotifContext.Provider>
      </ThemeProvider>
    );
  }

  it('recolours components without reloading; a component motif wins', () => {
    const { rerender } = render(<Themed motif="light" />);
    expect(ruleFor(screen.getByText('tertiary'))).toContain('color:rgba(0, 0, 0, 0.45)');
    expect(ruleFor(screen.getByText('own'))).toContain('color:rgba(255, 255, 255, 0.45)');
    rerender(<Themed motif="dark" />);
    expect(ruleFor(screen.getByText('tertiary'))).toContain('color:rgba(255, 255, 255, 0.45)');
  });
});

describe('toasts', () => {
  let service: ToastService;
  function Grab() {
    service = useToasts();
    return null;
  }
  beforeEach(() => {
    vi.useFakeTimers();
    render(
      <ToastProvider>
        <Grab />
      </ToastProvider>,
    );
  });
  const toasts = () => screen.queryAllByRole('status').filter((e) => e.dataset.kit === 'Toast');

  it('one id shows one toast; the second handle updates it', () => {
    let first!: ToastHandle;
    let second!: ToastHandle;
    act(() => {
      first = service.createNotification({ id: 'upload-toast', title: 'one' });
      second = service.createNotification({ id: 'upload-toast', title: 'two' });
    });
    expect(toasts()).toHaveLength(1);
    expect(second).toBe(first);
    act(() => second.update({ title: 'three' }));
    expect(toasts()[0]!.textContent).toContain('three');
  });

  it.each([
    ['danger', 10_000],
    ['success', 5_000],
    [undefined, 5_000],
  ] as const)('a %s toast without a duration goes after %i ms', (type, ms) => {
    act(() => void service.createNotification({ type, title: 't' }));
    act(() => vi.advanceTimersByTime(ms - 1));
    expect(toasts()).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(toasts()).toHaveLength(0);
  });

  it('an update to duration 0 keeps the toast; a new duration restarts the timer', () => {
    let h!: ToastHandle;
    act(() => void (h = service.createNotification({ title: 't' })));
    act(() => vi.advanceTimersByTime(4_000));
    act(() => h.update({ duration: 0 }));
    act(() => vi.advanceTimersByTime(60_000));
    expect(toasts()).toHaveLength(1);
    act(() => h.update({ duration: 2_000 }));
    act(() => vi.advanceTimersByTime(2_000));
    expect(toasts()).toHaveLength(0);
  });

  it('remove, removeAll and the close control take toasts away', () => {
    let h!: ToastHandle;
    act(() => {
      h = service.createNotification({ id: 'a', title: 'a', duration: 0 });
      service.createNotification({ id: 'b', title: 'b', duration: 0 });
      service.createNotification({ id: 'c', title: 'c', duration: 0 });
    });
    act(() => h.remove());
    expect(toasts()).toHaveLength(2);
    act(() => fireEvent.click(screen.getAllByLabelText('close')[0]!));
    expect(toasts()).toHaveLength(1);
    act(() => service.removeAll());
    expect(toasts()).toHaveLength(0);
    // The same id may be shown again once removed.
    act(() => void service.createNotification({ id: 'a', title: 'again' }));
    expect(toasts()).toHaveLength(1);
  });
});

describe('keys', () => {
  function Submit({ onSubmit, active }: { onSubmit: () => void; active: boolean }) {
    useOnKeydown('Enter', onSubmit, active);
    return null;
  }

  it('runs for its key while active and swallows the event', () => {
    const submit = vi.fn();
    const { rerender } = render(<Submit onSubmit={submit} active />);
    const enter = new KeyboardEvent('keydown', { code: 'Enter', cancelable: true });
    window.dispatchEvent(enter);
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyA' }));
    expect(submit).toHaveBeenCalledTimes(1);
    expect(enter.defaultPrevented).toBe(true);
    rerender(<Submit onSubmit={submit} active={false} />);
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Enter' }));
    expect(submit).toHaveBeenCalledTimes(1);
  });

  it('the side panel closes on Escape and on an event without a key number', () => {
    function Panel() {
      const [open, setOpen] = useState(true);
      return (
        <SidePanel isOpen={open} onClose={() => setOpen(false)}>
          panel
        </SidePanel>
      );
    }
    render(<Panel />);
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { keyCode: 13 } as KeyboardEventInit)));
    expect(screen.queryByText('panel')).not.toBeNull();
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { keyCode: 27 } as KeyboardEventInit)));
    expect(screen.queryByText('panel')).toBeNull();
  });
});
