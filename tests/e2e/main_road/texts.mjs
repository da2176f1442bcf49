// The English texts of the pages, from the user interface's own table.
import { readFileSync } from 'node:fs';

export const en = JSON.parse(readFileSync(new URL('../../../ui/src/i18n/locales/en.json', import.meta.url), 'utf8'));
export const fill = (text, values) => text.replace(/\{\{(\w+)\}\}/g, (_, key) => values[key]);
