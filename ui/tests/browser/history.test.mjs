// The history page on the real native program through the headless driver: the day groups, the
// filters, and removing and clearing, which change the history file itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { tables } from '../support/browser.mjs';
import { entry, historyFile, localNoon } from '../support/history.mjs';
import { appSuite } from '../support/app-suite.mjs';

const en = tables.en;

// Newest first: today, yesterday, a week ago, then today's date again further down, as a list
// whose clock was set back would have it.
const entries = [
  entry({ remoteName: 'Anna’s laptop', remoteId: '123456789', startedAtMs: localNoon(0, 30), direction: 'incoming', outcome: 'cancelled' }),
  entry({ remoteName: 'Build box', remoteId: '555000111', startedAtMs: localNoon(0, 10), direction: 'outgoing' }),
  entry({ remoteName: null, remoteId: '987654321', startedAtMs: localNoon(1), direction: 'incoming', outcome: 'rejected' }),
  entry({ remoteName: 'Studio', remoteId: '246813579', startedAtMs: localNoon(7), direction: 'incoming', outcome: 'cancelled' }),
  entry({ remoteName: 'Late', remoteId: '112233445', startedAtMs: localNoon(0, 5), direction: 'outgoing', outcome: 'interrupted' }),
];

const driver = appSuite({ files: { 'settings.json': { language: 'en' }, 'history.json': historyFile(entries) } });

const storedIds = () =>
  JSON.parse(readFileSync(join(driver.harness.dataFolder, 'history.json'), 'utf8'))
    .entries.map((stored) => stored.id)
    .reverse();

test('groups neighbours by day, filters, removes one entry and clears the rest', async () => {
  const { page, close } = await driver.open({ hash: '#/history' });
  const groups = page.locator('main section[aria-label]');
  await groups.first().waitFor();
  const weekAgo = new Intl.DateTimeFormat('en', { day: 'numeric', month: 'long', year: 'numeric' }).format(new Date(localNoon(7)));
  assert.deepEqual(await groups.evaluateAll((all) => all.map((group) => group.getAttribute('aria-label'))), [
    en.time.today, en.time.yesterday, weekAgo, en.time.today,
  ]);

  const rows = page.getByTestId('history-row');
  const shownNames = () => rows.evaluateAll((all) => all.map((row) => row.querySelector('.font-medium').textContent));
  const search = page.getByRole('searchbox', { name: en.history.search });
  const cases = [
    ['  ANNA ', ['Anna’s laptop']],
    ['456 789', ['Anna’s laptop']],
    ['12a', []],
  ];
  for (const [text, names] of cases) {
    await search.fill(text);
    await page.waitForFunction((count) => document.querySelectorAll('[data-testid=history-row]').length === count, names.length);
    assert.deepEqual(await shownNames(), names, `search ${JSON.stringify(text)}`);
  }
  await page.getByText(en.history.noMatches).waitFor();
  await page.getByRole('button', { name: en.history.resetFilters }).click();
  assert.equal(await search.inputValue(), '');

  await page.getByRole('radio', { name: en.history.direction.incoming }).click();
  await page.getByRole('combobox', { name: en.history.filter.result }).click();
  await page.getByRole('option', { name: en.history.outcome.cancelled }).click();
  await page.getByTestId('history-shown').getByText('2 of 5').waitFor();
  assert.deepEqual(await shownNames(), ['Anna’s laptop', 'Studio']);

  // Removing changes the file once the native side confirmed it.
  await rows.first().hover();
  await rows.first().getByRole('button', { name: en.history.delete }).click();
  await page.getByText(en.history.deleted).waitFor();
  await page.getByTestId('history-shown').getByText('1 of 4').waitFor();
  assert.deepEqual(storedIds(), entries.slice(1).map((kept) => kept.id));

  await page.getByRole('button', { name: en.history.clear }).click();
  await page.getByRole('alertdialog').getByText('All entries (4) will be removed').waitFor();
  await page.getByRole('alertdialog').getByRole('button', { name: en.history.clearConfirm }).click();
  await page.getByText(en.history.empty).waitFor();
  await page.getByText(en.history.cleared).waitFor();
  assert.deepEqual(storedIds(), []);
  assert.equal(await page.getByRole('button', { name: en.history.clear }).count(), 0, 'nothing left to clear');
  await close();
});

test('a history that cannot be read shows why and loads again on request', async () => {
  driver.bridge.answer('list_history', () => {
    throw { code: 'data_format', message: 'history.json: entries[0]: not a UUID', key: null };
  });
  const { page, close } = await driver.open({ hash: '#/history' });
  await page.getByRole('alert').getByText(`${en.errors.data_format} history.json: entries[0]: not a UUID`).waitFor();
  driver.bridge.answer('list_history', null);
  await page.getByRole('button', { name: en.app.retry }).click();
  await page.getByRole('button', { name: en.app.retry }).waitFor({ state: 'detached' });
  assert.equal(await page.getByRole('alert').count(), 0);
  await close();
});
