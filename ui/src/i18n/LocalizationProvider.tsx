import { cloneElement, createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactElement, type ReactNode } from 'react';
import { log } from '../api/client';
import type { TranslationTable } from './keys';
import { LANGUAGES, RTL_LANGUAGES, loadTable, readStoredLanguage, writeStoredLanguage } from './languages';
import { makeTranslate, splitSegments, type TranslateFn, type Values } from './translate';

export interface Localization {
  t: TranslateFn;
  setLanguage: (id: string) => void;
  language: string;
}

const LocalizationContext = createContext<Localization | null>(null);

export function LocalizationProvider({ children }: { children: ReactNode }) {
  const [language, setLanguageState] = useState(readStoredLanguage);
  const [table, setTable] = useState<TranslationTable | null>(null);

  useEffect(() => {
    writeStoredLanguage(language);
    document.documentElement.lang = language;
    document.documentElement.dir = RTL_LANGUAGES.has(language) ? 'rtl' : 'ltr';
    let current = true;
    loadTable(language).then(
      (loaded) => {
        if (!current) return;
        setTable(loaded);
        // Which table answers, for tests and screenshots that wait for it.
        document.documentElement.dataset.i18nLoaded = language;
      },
      (cause: unknown) => {
        // The table loaded before (or the fallback) goes on answering.
        log.error(`Error loading translations for language: ${language}: ${cause instanceof Error ? cause.message : String(cause)}`);
      },
    );
    return () => {
      current = false;
    };
  }, [language]);

  const setLanguage = useCallback((id: string) => setLanguageState(id), []);
  const value = useMemo<Localization>(() => ({ t: makeTranslate(table), setLanguage, language }), [table, setLanguage, language]);
  return <LocalizationContext.Provider value={value}>{children}</LocalizationContext.Provider>;
}

export function useLocalization(): Localization {
  const value = useContext(LocalizationContext);
  if (!value) throw new Error('useLocalization must be used within a LocalizationProvider');
  return value;
}

export interface TranslationProps {
  id: string;
  elements?: ReactElement[];
  values?: Values;
}

// Draws a key's text; marked segments become the given elements, in order.
export function Translation({ id, elements, values }: TranslationProps) {
  const { t } = useLocalization();
  const text = t({ id, values }) ?? '';
  let next = 0;
  return (
    <>
      {splitSegments(text).map((segment, i) => {
        if (segment.kind === 'plain') return <span key={i}>{segment.text}</span>;
        if (!elements) return null;
        const element = elements[next++];
        if (!element) return <span key={i}>{segment.text}</span>;
        return segment.text === '' ? cloneElement(element, { key: i }) : cloneElement(element, { key: i }, segment.text);
      })}
    </>
  );
}

export function supportedLanguages(t: TranslateFn) {
  return LANGUAGES.map((l) => ({ id: l.id, title: l.title, label: t({ id: l.labelKey, values: { title: l.title } }) ?? l.title }));
}
