import { useEffect } from 'react';
import type { Language, ThemeSetting } from '../bridge/types';
import { changeLanguage } from '../i18n';

const darkQuery = '(prefers-color-scheme: dark)';

// The stylesheet reacts only to the class "dark" on the root element and to its lang attribute.
export function applyTheme(theme: ThemeSetting | undefined): void {
  useEffect(() => {
    const media = window.matchMedia(darkQuery);
    const follow = () => {
      const dark = theme === 'dark' || ((theme === undefined || theme === 'system') && media.matches);
      document.documentElement.classList.toggle('dark', dark);
    };
    follow();
    media.addEventListener('change', follow);
    return () => media.removeEventListener('change', follow);
  }, [theme]);
}

export function applyLanguage(language: Language): void {
  void changeLanguage(language);
  document.documentElement.lang = language;
}
