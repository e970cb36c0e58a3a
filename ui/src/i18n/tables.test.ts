import { describe, expect, it } from 'vitest';
import { translationEnum } from './fallback';
import { TRANSLATION_KEYS } from './keys';
import { LANGUAGES, loadTable } from './languages';
import { fillValues, makeTranslate, splitSegments } from './translate';
import { humanize } from '../widgets/Duration';

const placeholders = (text: string) => (text.match(/\{\w+\}/g) ?? []).sort();
// The marked segments in order, each as whether it is empty: elements are handed out in order.
const marks = (text: string) => [...text.matchAll(/<element>(.*?)<\/element>/g)].map((m) => (m[1] === '' ? 'empty' : 'text'));

describe('translation tables', () => {
  it.each(LANGUAGES.map((l) => l.id))('%s has exactly the keys, in table order', async (id) => {
    const table = await loadTable(id);
    expect(Object.keys(table)).toEqual([...TRANSLATION_KEYS]);
    for (const key of TRANSLATION_KEYS) expect(table[key], key).not.toBe('');
  });

  it('the fallback has the keys in order and differs from English in exactly two rows', async () => {
    expect(Object.keys(translationEnum)).toEqual([...TRANSLATION_KEYS]);
    const en = await loadTable('en');
    const differing = TRANSLATION_KEYS.filter((k) => en[k] !== translationEnum[k]);
    expect(differing).toEqual(['LOCATION_PERMISSIONS_ERROR_WINDOWS', 'CONNECT_TO_WIFI']);
    expect(translationEnum.CONNECT_TO_WIFI).toBe(en.CONNECT_TO_WIFI + '.');
  });

  it.each(LANGUAGES.filter((l) => l.id !== 'en').map((l) => l.id))('%s keeps every placeholder and marked segment of English', async (id) => {
    const [en, table] = await Promise.all([loadTable('en'), loadTable(id)]);
    for (const key of TRANSLATION_KEYS) {
      expect(placeholders(table[key]), key).toEqual(placeholders(en[key]));
      expect(marks(table[key]), key).toEqual(marks(en[key]));
      expect(table[key].split('\n').length, key).toBe(en[key].split('\n').length);
    }
  });

  it.each(LANGUAGES.filter((l) => l.id !== 'en').map((l) => l.id))('%s is a translation, not a copy of English', async (id) => {
    const [en, table] = await Promise.all([loadTable('en'), loadTable(id)]);
    // Names, units and value-only rows may stand as they are; the sentences may not.
    const words = (text: string) => text.replace(/\{\w+\}/g, '').match(/[A-Za-z]{3,}/g)?.length ?? 0;
    const same = TRANSLATION_KEYS.filter((k) => table[k] === en[k] && words(en[k]) >= 3);
    expect(same).toEqual([]);
  });

  it('texts quoted by the screens stand in English as written', async () => {
    const en = await loadTable('en');
    expect(en.STARTING_TIVORAN).toBe('Starting Tivoran');
    expect(en.WELCOME_AGREEMENT).toBe(
      'I agree to the <element>Terms of Service</element>, <element>Privacy Policy</element> and <element>End User License Agreement</element>.',
    );
    expect(en.UPDATER_MESSAGE).toBe('Tivoran Desktop {version} is now available. \nWould you like to download and install it now?\nRelease Notes: {notes}');
    expect(en.NOT_CONNECTED).toBe('Not connnected');
  });
});

// The VPN title reads "Connected for <how long>": the duration, not a purpose or owner.
describe('wording of the VPN connection texts', () => {
  const title = async (id: string, since: number) => {
    const t = makeTranslate(await loadTable(id));
    const text = fillValues(t('WAYSPAN_CONNECTION_TITLE') ?? '', { title: t('CONNECTED_LABEL') });
    return splitSegments(text)
      .map((s) => (s.kind === 'marked' ? humanize(since, t, id) : s.text))
      .join('');
  };

  it.each([
    ['en', 'Connected for a few seconds'],
    ['es-MX', 'Conectado desde hace unos segundos'],
    ['ru-RU', 'Подключено уже несколько секунд'],
    ['ar-SA', 'متصل منذ بضع ثوانٍ'],
    ['ja-JP', '接続済み（数秒経過）'],
  ])('%s: %s', async (id, expected) => {
    expect(await title(id, 5_000)).toBe(expected);
  });

  it('ar-SA: the application (masculine) runs on the console', async () => {
    const ar = await loadTable('ar-SA');
    expect(ar.WAYSPAN_CONSOLE_REQUIREMENT).toContain('يعمل عليها تطبيق Varno Network');
    expect(ar.WAYSPAN_CONSOLE_REQUIREMENT).not.toContain('تعمل عليها تطبيق');
  });
});

