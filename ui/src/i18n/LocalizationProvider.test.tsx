// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { translationEnum } from './fallback';
import { LocalizationProvider, supportedLanguages, Translation, useLocalization } from './LocalizationProvider';
import { makeTranslate } from './translate';

function Probe() {
  const { t, language, setLanguage } = useLocalization();
  return (
    <div>
      <p data-testid="text">{t('START_LABEL')}</p>
      <p data-testid="lang">{language}</p>
      <button onClick={() => setLanguage('ja-JP')}>ja</button>
    </div>
  );
}

const text = () => screen.getByTestId('text').textContent;

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('LocalizationProvider', () => {
  it('starts in English and stores "en" as bare text when nothing is stored', async () => {
    render(<LocalizationProvider><Probe /></LocalizationProvider>);
    expect(text()).toBe('Start');
    await waitFor(() => expect(localStorage.getItem('lang')).toBe('en'));
  });

  it('reads the stored id as bare text and switches German to Japanese once that table arrives', async () => {
    localStorage.setItem('lang', 'de-DE');
    render(<LocalizationProvider><Probe /></LocalizationProvider>);
    expect(screen.getByTestId('lang').textContent).toBe('de-DE');
    await waitFor(() => expect(text()).toBe('Starten'));
    act(() => screen.getByText('ja').click());
    // The German table answers until the Japanese one has loaded.
    expect(text()).toBe('Starten');
    await waitFor(() => expect(text()).toBe('開始'));
    expect(localStorage.getItem('lang')).toBe('ja-JP');
    expect(document.documentElement.lang).toBe('ja-JP');
  });

  it('logs an unknown stored id, answers from the fallback and keeps the id', async () => {
    localStorage.setItem('lang', 'xx-YY');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<LocalizationProvider><Probe /></LocalizationProvider>);
    await waitFor(() => expect(error).toHaveBeenCalledWith(expect.stringMatching(/^Error loading translations for language: xx-YY: /)));
    expect(text()).toBe(translationEnum.START_LABEL);
    expect(localStorage.getItem('lang')).toBe('xx-YY');
  });

  it('Arabic sets the page direction to right-to-left', async () => {
    localStorage.setItem('lang', 'ar-SA');
    render(<LocalizationProvider><Probe /></LocalizationProvider>);
    await waitFor(() => expect(text()).toBe('ابدأ'));
    expect(document.documentElement.dir).toBe('rtl');
  });

  it('useLocalization outside a provider fails with its message', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('useLocalization must be used within a LocalizationProvider');
  });
});

describe('Translation', () => {
  const renderIn = (ui: React.ReactNode) => render(<LocalizationProvider>{ui}</LocalizationProvider>);

  it('draws a marked segment as the given element with the inner text', () => {
    const { container } = renderIn(<Translation id="GLOBAL_ERROR_DESCRIPTION" elements={[<a href="#x" />]} />);
    const link = container.querySelector('a')!;
    expect(link.textContent).toBe('get in touch');
    expect(container.textContent).toBe('Please consider restarting your application or get in touch with us if issue persists.');
  });

  it('without elements leaves the marked segments out', () => {
    const { container } = renderIn(<Translation id="GLOBAL_ERROR_DESCRIPTION" />);
    expect(container.textContent).toBe('Please consider restarting your application or  with us if issue persists.');
    expect(container.querySelector('a')).toBeNull();
  });

  it('an empty marked segment draws the element unchanged, then the plain text', () => {
    const { container } = renderIn(<Translation id="LAST_CONNECTED_AGO" elements={[<time>5 minutes</time>]} />);
    expect(container.innerHTML).toBe('<time>5 minutes</time><span> ago</span>');
  });

  it('hands out the elements in order and fills values first', () => {
    const { container } = renderIn(
      <Translation id="WAYSPAN_CONNECTION_TITLE" values={{ title: 'Office' }} elements={[<b>Home</b>]} />,
    );
    expect(container.innerHTML).toBe('<span>Office for </span><b>Home</b>');
    const agreement = renderIn(<Translation id="WELCOME_AGREEMENT" elements={[<i />, <u />, <s />]} />).container;
    expect([...agreement.querySelectorAll('i, u, s')].map((e) => e.tagName + ':' + e.textContent)).toEqual([
      'I:Terms of Service',
      'U:Privacy Policy',
      'S:End User License Agreement',
    ]);
  });
});

it('supportedLanguages lists the ten languages in order with translated labels', () => {
  const list = supportedLanguages(makeTranslate(null));
  expect(list.map((l) => l.id)).toEqual(['en', 'ar-SA', 'de-DE', 'es-MX', 'ja-JP', 'ko-KR', 'pt-BR', 'ru-RU', 'zh-hans', 'zh-hant']);
  expect(list[2]!.label).toBe('German - Deutsch');
  expect(list[8]!.label).toBe('Chinese (Simplified) - 中文 (简体)');
});
