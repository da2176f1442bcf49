import { beforeAll, describe, expect, test } from 'vitest';
import { changeLanguage, exists, i18n, setUpTranslations, tables, translate } from '../../src/i18n';

type Tree = { [name: string]: string | Tree };

function flatten(tree: Tree, prefix = ''): Record<string, string> {
  return Object.entries(tree).reduce<Record<string, string>>((all, [name, value]) => {
    const key = prefix ? `${prefix}.${name}` : name;
    return typeof value === 'string' ? { ...all, [key]: value } : { ...all, ...flatten(value, key) };
  }, {});
}

const flat = { uz: flatten(tables.uz), ru: flatten(tables.ru), en: flatten(tables.en) };
const placeholders = (text: string) => [...new Set(text.match(/\{\{\w+\}\}/g) ?? [])].sort();
const russianOnly = ['device.cpuCores_few', 'device.cpuCores_many', 'logs.copied_few', 'logs.copied_many'];

beforeAll(() => setUpTranslations());

describe('the three tables', () => {
  test('hold the same keys, Russian adding only its extra plural forms', () => {
    expect(Object.keys(flat.uz).sort()).toEqual(Object.keys(flat.en).sort());
    expect(Object.keys(flat.ru).sort()).toEqual([...Object.keys(flat.en), ...russianOnly].sort());
    expect(Object.keys(flat.en)).toHaveLength(386);
  });

  test('fill in the same placeholders for every key', () => {
    for (const lang of ['uz', 'ru'] as const) {
      for (const [key, text] of Object.entries(flat[lang])) {
        const english = flat.en[key] ?? flat.en[key.replace(/_(few|many)$/, '_other')];
        expect(placeholders(text), `${lang} ${key}`).toEqual(placeholders(english));
      }
    }
  });

  test('use typographic apostrophes and name Linux counterparts, not Windows parts', () => {
    for (const [lang, table] of Object.entries(flat)) {
      for (const [key, text] of Object.entries(table)) {
        expect(text, `${lang} ${key}`).not.toMatch(/'|Windows|WebView|UAC|RDP|Remote Desktop/);
        expect(text.trim(), `${lang} ${key}`).not.toBe('');
      }
    }
  });
});

describe('lookups', () => {
  test('start in Uzbek', () => {
    expect(document.documentElement.lang).toBe('uz');
    expect(translate('nav.settings')).toBe('Sozlamalar');
  });

  test.each([
    ['ru', 1, '1 ядро', 'Скопирована 1 строка'],
    ['ru', 2, '2 ядра', 'Скопировано 2 строки'],
    ['ru', 5, '5 ядер', 'Скопировано 5 строк'],
    ['ru', 11, '11 ядер', 'Скопировано 11 строк'],
    ['ru', 21, '21 ядро', 'Скопирована 21 строка'],
    ['en', 1, '1 core', 'Copied 1 line'],
    ['en', 5, '5 cores', 'Copied 5 lines'],
    ['uz', 1, '1 yadro', '1 qator nusxalandi'],
    ['uz', 5, '5 yadro', '5 qator nusxalandi'],
  ])('plural forms in %s for %i', (lng, count, cores, copied) => {
    expect(translate('device.cpuCores', { count, lng })).toBe(cores);
    expect(translate('logs.copied', { count, lng })).toBe(copied);
  });

  test('a counted key without suffixed forms takes its one text', () => {
    expect(translate('home.errors.digits', { count: 4, lng: 'en' })).toBe('Enter all 9 digits of the ID (entered: 4).');
  });

  test('inserted values are not escaped', () => {
    expect(translate('session.host.endedBy', { who: '<b>&', lng: 'en' })).toBe('<b>& ended the session');
  });

  test('a key only the English table has falls back to English; an unknown key shows itself', async () => {
    i18n.addResource('en', 'translation', 'probe.englishOnly', 'Only in English');
    try {
      await changeLanguage('ru');
      expect(translate('probe.englishOnly')).toBe('Only in English');
      expect(exists('probe.englishOnly')).toBe(true);
    } finally {
      i18n.removeResourceBundle('en', 'translation');
      i18n.addResourceBundle('en', 'translation', tables.en);
      await changeLanguage('uz');
    }
    expect(translate('probe.nowhere')).toBe('probe.nowhere');
    expect(translate('probe.nowhere', { defaultValue: 'Default' })).toBe('Default');
  });

  test('native keys without a text of their own do not exist', () => {
    expect(exists('errors.keys.badCandidate')).toBe(false);
    expect(exists('errors.keys.noUpdate')).toBe(false);
    expect(exists('errors.keys.portRange')).toBe(true);
  });
});
