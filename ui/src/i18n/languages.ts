import type { TranslationKey, TranslationTable } from './keys';

const hasOwn = (o: object, key: string) => Object.prototype.hasOwnProperty.call(o, key);

export interface LanguageEntry {
  id: string;
  labelKey: TranslationKey;
  title: string;
}

export const LANGUAGES: readonly LanguageEntry[] = [
  { id: 'en', labelKey: 'ENGLISH_LABEL', title: 'English' },
  { id: 'ar-SA', labelKey: 'ARABIC_LABEL', title: 'العربية' },
  { id: 'de-DE', labelKey: 'GERMAN_LABEL', title: 'Deutsch' },
  { id: 'es-MX', labelKey: 'SPANISH_LABEL', title: 'Español' },
  { id: 'ja-JP', labelKey: 'JAPAENSE_LABEL', title: '日本語' },
  { id: 'ko-KR', labelKey: 'KOREAN_LABEL', title: '한국어' },
  { id: 'pt-BR', labelKey: 'PORTUGUESE_LABEL', title: 'Português' },
  { id: 'ru-RU', labelKey: 'RUSSIAN_LABEL', title: 'Русский' },
  { id: 'zh-hans', labelKey: 'CHINESE_SIMPLIFIED_LABEL', title: '中文 (简体)' },
  { id: 'zh-hant', labelKey: 'CHINESE_TRADITIONAL_LABEL', title: '中文 (繁體)' },
];

export const DEFAULT_LANGUAGE = 'en';
export const LANGUAGE_STORAGE_KEY = 'lang';
export const RTL_LANGUAGES: ReadonlySet<string> = new Set(['ar-SA']);

type TableModule = { default: TranslationTable };

// One module a language, so the page build makes one script of each, fetched on first use.
export const TABLE_LOADERS: Readonly<Record<string, () => Promise<TableModule>>> = {
  en: () => import('./tables/en'),
  'ar-SA': () => import('./tables/ar-SA'),
  'de-DE': () => import('./tables/de-DE'),
  'es-MX': () => import('./tables/es-MX'),
  'ja-JP': () => import('./tables/ja-JP'),
  'ko-KR': () => import('./tables/ko-KR'),
  'pt-BR': () => import('./tables/pt-BR'),
  'ru-RU': () => import('./tables/ru-RU'),
  'zh-hans': () => import('./tables/zh-hans'),
  'zh-hant': () => import('./tables/zh-hant'),
};

export async function loadTable(id: string): Promise<TranslationTable> {
  const loader = hasOwn(TABLE_LOADERS, id) ? TABLE_LOADERS[id] : undefined;
  if (!loader) throw new Error(`no translation table for "${id}"`);
  return (await loader()).default;
}

// The stored language is the bare id, not JSON.
export function readStoredLanguage(): string {
  try {
    return localStorage.getItem(LANGUAGE_STORAGE_KEY) || DEFAULT_LANGUAGE;
  } catch {
    return DEFAULT_LANGUAGE;
  }
}

export function writeStoredLanguage(id: string) {
  try {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, id);
  } catch {
    // Storage refused (quota or policy): the choice lasts for this page only.
  }
}
