export { LocalizationProvider, Translation, supportedLanguages, useLocalization, type Localization } from './LocalizationProvider';
export { DEFAULT_LANGUAGE, LANGUAGES, LANGUAGE_STORAGE_KEY } from './languages';
export { fillValues, makeTranslate, splitSegments, type Message, type TranslateFn, type Values } from './translate';
export { translationEnum } from './fallback';
export type { TranslationKey, TranslationTable } from './keys';
