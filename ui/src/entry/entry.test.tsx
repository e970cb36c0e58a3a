// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocalizationProvider } from '../i18n';
import { Store, useStore } from '../store/Store';
import { App } from './App';
import { ErrorBoundary } from './ErrorBoundary';
import { TERMS_OF_SERVICE_URL } from './legal';
import { UiThemeProvider, useMotif } from './UiThemeProvider';
import { THEME_CHANGED_EVENT } from './window';

let systemTheme: string | null;
const invoke = vi.fn(async (command: string, _args?: unknown): Promise<unknown> => {
  if (command === 'plugin:window|theme') return systemTheme;
  return null;
});

beforeEach(() => {
  localStorage.clear();
  systemTheme = 'light';
  invoke.mockClear();
  window.__TIVORAN_IPC__ = { invoke: invoke as never };
  delete window.__TIVORAN_WINDOW__;
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const app = () => (
  <LocalizationProvider>
    <App />
  </LocalizationProvider>
);

describe('terms gate', () => {
  it('asks once: Start stays disabled until the box is checked, then the layout shows and stays', async () => {
    const { unmount } = render(app());
    const start = await screen.findByRole('button', { name: 'Start' });
    expect(start).toHaveProperty('disabled', true);
    fireEvent.click(screen.getByRole('checkbox'));
    expect(start).toHaveProperty('disabled', false);
    fireEvent.click(start);
    expect(localStorage.getItem('acceptTermsAndConditions')).toBe('true');
    expect(document.querySelector('#layout')).not.toBeNull();
    unmount();

    render(app());
    await waitFor(() => expect(document.querySelector('#layout')).not.toBeNull());
    expect(document.querySelector('#welcome')).toBeNull();
  });

  // That the link leaves the box as it was is checked in the real engine (tests/shell).
  it('a legal link opens the page in the browser', async () => {
    render(app());
    fireEvent.click(await screen.findByText('Terms of Service'));
    expect(invoke).toHaveBeenCalledWith('open_url', { url: TERMS_OF_SERVICE_URL });
  });

  it('the tray pop-up window never shows the terms gate', async () => {
    window.__TIVORAN_WINDOW__ = { label: 'tray_window' };
    render(app());
    await waitFor(() => expect(document.querySelector('#tray')).not.toBeNull());
    expect(document.querySelector('#welcome, #starting')).toBeNull();
  });
});

describe('theme', () => {
  function Probe() {
    const [motif] = useMotif();
    const [state] = useStore();
    return <p data-testid="probe">{`${motif} ${String(state.theme)}`}</p>;
  }
  const renderThemed = () =>
    render(
      <Store>
        <UiThemeProvider>
          <Probe />
        </UiThemeProvider>
      </Store>,
    );
  const probe = () => screen.getByTestId('probe').textContent;

  it('a "dark" setting draws dark over a light system, and the tray icon follows the system', async () => {
    localStorage.setItem('theme', '"dark"');
    renderThemed();
    expect(probe()).toBe('dark null');
    await waitFor(() => expect(probe()).toBe('dark dark'));
    expect(invoke).toHaveBeenCalledWith('set_tray_icon', { theme: 'light', isWayspanConnected: false });
  });

  // The store's theme is what the snapshot hands the tray pop-up, so it follows the motif.
  it.each([
    ['system', 'light light'],
    ['dark', 'dark dark'],
  ])('a system change under the setting "%s" gives motif and stored theme %s', async (setting, after) => {
    localStorage.setItem('theme', JSON.stringify(setting));
    systemTheme = 'dark';
    renderThemed();
    await waitFor(() => expect(probe()).toBe('dark dark'));
    invoke.mockClear();
    act(() => void window.dispatchEvent(new CustomEvent(THEME_CHANGED_EVENT, { detail: 'light' })));
    expect(probe()).toBe(after);
    expect(invoke).toHaveBeenCalledWith('set_tray_icon', { theme: 'light', isWayspanConnected: false });
  });

  it('no system theme and no setting: light', async () => {
    systemTheme = null;
    renderThemed();
    await waitFor(() => expect(probe()).toBe('light light'));
  });

  it('a failing theme query or tray icon leaves things as they were', async () => {
    invoke.mockImplementation(async () => {
      throw 'command not available';
    });
    renderThemed();
    await waitFor(() => expect(probe()).toBe('light light'));
  });
});

describe('error boundary', () => {
  function Boom(): never {
    throw new Error('boom');
  }

  it('logs the failure and replaces the view by the error page', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const openModal = vi.fn();
    render(
      <LocalizationProvider>
        <Store>
          <UiThemeProvider>
            <ErrorBoundary openModal={openModal}>
              <Boom />
            </ErrorBoundary>
          </UiThemeProvider>
        </Store>
      </LocalizationProvider>,
    );
    expect(screen.getByText('Tivoran is having trouble with this direction')).not.toBeNull();
    expect(screen.getByRole('button', { name: 'Restart Application' })).not.toBeNull();
    expect(error).toHaveBeenCalledWith(expect.stringMatching(/^Uncaught error: Error: boom\nStack trace: \n[\s\S]*Boom/));
    fireEvent.click(screen.getByText('get in touch'));
    expect(openModal).toHaveBeenCalledTimes(1);
  });
});
