import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import type { UpdateStatus } from '../../../src/bridge/types';
import { TooltipProvider } from '../../../src/components/Tooltip';
import { changeLanguage, i18n, setUpTranslations } from '../../../src/i18n';
import { RequiredUpdateBanner, UpdateLink, UpdateSection, releaseNotesFor } from '../../../src/pages/settings/UpdateNotice';
import { createPageStores, StoresProvider, type PageStores } from '../../../src/state/stores';
import { installFakeShell } from '../../support/fake-shell.js';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const status = (changes: Partial<UpdateStatus>): UpdateStatus => ({
  current: '0.2.0', latest: '0.3.0', minimum: null, url: null, notes: {}, available: false, required: false,
  checkedAtMs: 1, ...changes,
});

let stores: PageStores;
let root: Root;
let host: HTMLElement;

beforeAll(async () => {
  setUpTranslations();
  await changeLanguage('en');
});

beforeEach(() => {
  installFakeShell(window);
  stores = createPageStores({ sync: () => undefined });
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

function show(value: UpdateStatus | null): void {
  act(() => {
    if (value) stores.update.getState().set(value);
    root.render(
      createElement(
        I18nextProvider,
        { i18n },
        createElement(
          StoresProvider,
          { value: stores },
          createElement(TooltipProvider, null, createElement(UpdateLink), createElement(RequiredUpdateBanner), createElement(UpdateSection)),
        ),
      ),
    );
  });
}

const buttonTexts = () => [...host.querySelectorAll('button')].map((button) => button.textContent);

describe('the update notice', () => {
  test.each([
    ['no check yet', null, { link: false, banner: false, section: false }],
    ['checked, nothing newer', status({ latest: '0.2.0' }), { link: false, banner: false, section: true }],
    ['a newer version', status({ available: true }), { link: true, banner: false, section: true }],
    ['a required version', status({ available: true, required: true }), { link: false, banner: true, section: true }],
    ['newer but never checked', status({ available: true, checkedAtMs: null }), { link: true, banner: false, section: false }],
  ])('%s', (_, value, shown) => {
    show(value);
    expect(buttonTexts().includes('Version 0.3.0 is available')).toBe(shown.link);
    expect(host.querySelector('[role=alert]')?.textContent?.includes('This version of Zelvora is out of date') ?? false).toBe(shown.banner);
    expect(buttonTexts().includes('Download 0.3.0')).toBe(shown.banner);
    expect(host.querySelector('[data-testid=update-section]') !== null).toBe(shown.section);
  });

  test('Check is locked while it runs and for three seconds after', async () => {
    const fake = installFakeShell(window, { check_for_updates: { result: null } });
    show(status({}));
    const check = () => [...host.querySelectorAll('button')].find((button) => /^(Check|Checking…)$/.test(button.textContent ?? ''))!;
    await act(async () => check().click());
    await act(async () => check().click());
    expect(fake.calls.filter((call) => call.cmd === 'check_for_updates')).toHaveLength(1);
    expect(check().textContent).toBe('Checking…');
    expect(check().disabled).toBe(true);
  });

  test('the notes keep their line breaks and stay text', () => {
    show(status({ available: true, notes: { en: 'Faster start\n<b>Fixes</b>' } }));
    const notes = host.querySelector('[data-testid=release-notes]') as HTMLElement;
    expect(notes.textContent).toBe('Faster start\n<b>Fixes</b>');
    expect(notes.querySelector('b')).toBeNull();
    expect(notes.className).toContain('whitespace-pre-line');
  });

  test('notes in the page language, else Russian, else English', () => {
    const notes = { ru: 'Исправления', en: 'Fixes' };
    expect(releaseNotesFor(status({ notes }), 'uz')).toBe('Исправления');
    expect(releaseNotesFor(status({ notes }), 'en')).toBe('Fixes');
    expect(releaseNotesFor(status({ notes: { en: 'Fixes' } }), 'uz')).toBe('Fixes');
    expect(releaseNotesFor(status({ notes: {} }), 'uz')).toBeNull();
    expect(releaseNotesFor(null, 'en')).toBeNull();
  });
});
