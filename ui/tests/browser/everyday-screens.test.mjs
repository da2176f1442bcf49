// The everyday pages in every language and theme, on the real native program through the
// headless driver, for a look by eye; none may log an error.
import { test } from 'node:test';
import { screenshot, tables } from '../support/browser.mjs';
import { entry, historyFile, localNoon } from '../support/history.mjs';
import { appSuite } from '../support/app-suite.mjs';
import { snapshot } from '../support/sessions.mjs';

const entries = [
  entry({ remoteName: 'Anna’s laptop', startedAtMs: localNoon(0, 30), direction: 'incoming' }),
  entry({ remoteName: 'Build box', remoteId: '555000111', startedAtMs: localNoon(0, 10), outcome: 'rejected' }),
  entry({ remoteId: '987654321', startedAtMs: localNoon(1), outcome: 'failed', error: 'connection refused' }),
  entry({ remoteName: 'Studio', remoteId: '246813579', startedAtMs: localNoon(6), endedAtMs: localNoon(6) + 3_900_000, outcome: 'interrupted' }),
];
const driver = appSuite({ files: { 'history.json': historyFile(entries) } });

for (const lang of ['uz', 'ru', 'en']) {
  for (const theme of ['light', 'dark']) {
    test(`${lang}, ${theme}`, async () => {
      const { result: settings } = await driver.harness.call('get_settings');
      await driver.harness.call('update_settings', { settings: { ...settings, language: lang, theme } });
      const t = tables[lang];
      const { page, close } = await driver.open();
      await page.getByRole('heading', { name: t.home.recent }).waitFor();
      await page.getByTestId('history-row').first().waitFor();
      await screenshot(page, `home-${lang}-${theme}`);

      await driver.bridge.emit(
        'session://changed',
        snapshot({ peer: { remoteId: '123456789', name: 'Anna’s laptop', address: '192.168.1.30' }, decisionDeadlineMs: Date.now() + 21_500 }),
      );
      await page.getByRole('dialog').getByRole('button', { name: t.session.request.accept }).waitFor();
      await page.waitForTimeout(400);
      await screenshot(page, `approval-${lang}-${theme}`);
      await driver.bridge.emit('session://changed', snapshot({ phase: 'ended', end: { kind: 'cancelled' } }));

      await page.getByRole('link', { name: t.nav.history }).click();
      await page.getByRole('heading', { name: t.history.title }).waitFor();
      await page.getByTestId('history-row').first().waitFor();
      await screenshot(page, `history-${lang}-${theme}`);

      await page.getByRole('link', { name: t.nav.logs }).click();
      await page.getByRole('log').waitFor();
      await screenshot(page, `logs-${lang}-${theme}`);
      await page.getByRole('link', { name: t.nav.settings }).click();
      await page.getByRole('heading', { name: t.settings.general.title }).waitFor();
      await screenshot(page, `settings-${lang}-${theme}`);
      await page.evaluate(() => (window.location.hash = '#/preview'));
      await page.getByRole('heading', { name: t.preview.title }).waitFor();
      await screenshot(page, `preview-${lang}-${theme}`);
      await close();
    });
  }
}
