import i18next, { type i18n as I18n } from 'i18next';
import en from './locales/en.json';
import ru from './locales/ru.json';
import uz from './locales/uz.json';
import type { Language } from '../bridge/types';

export const tables = { uz, ru, en } as const;
export const initialLanguage: Language = 'uz';
export const fallbackLanguage: Language = 'en';

export const languageOptions: ReadonlyArray<{ code: Language; label: string }> = [
  { code: 'uz', label: 'Oʻzbekcha' },
  { code: 'ru', label: 'Русский' },
  { code: 'en', label: 'English' },
];

export const i18n: I18n = i18next.createInstance();

// Called once when the page script loads. Inserted values are not escaped: React draws them as
// text, never as markup.
export function setUpTranslations(): void {
  if (!i18n.isInitialized) {
    void i18n.init({
      resources: {
        uz: { translation: tables.uz },
        ru: { translation: tables.ru },
        en: { translation: tables.en },
      },
      lng: initialLanguage,
      fallbackLng: fallbackLanguage,
      interpolation: { escapeValue: false },
      returnNull: false,
      initAsync: false,
    });
  }
  document.documentElement.lang = initialLanguage;
}

export interface TranslateValues {
  count?: number;
  defaultValue?: string;
  lng?: string;
  [name: string]: unknown;
}

export function translate(key: string, values?: TranslateValues): string {
  return i18n.t(key, values as Record<string, unknown>) as string;
}

export function exists(key: string): boolean {
  return i18n.exists(key);
}

export function currentLanguage(): Language | undefined {
  return i18n.language as Language | undefined;
}

export async function changeLanguage(language: Language): Promise<void> {
  if (i18n.language !== language) await i18n.changeLanguage(language);
}
