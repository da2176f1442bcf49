// The log page on the real native program through the headless driver: lines written to its log
// file are shown by their parts, the filters narrow them, and follow mode shows a later line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync } from 'node:fs';
import { screenshot, tables } from '../support/browser.mjs';
import { appSuite } from '../support/app-suite.mjs';

const en = tables.en;
let logFile;
const driver = appSuite({
  files: { 'settings.json': { language: 'en' } },
  setUp: async ({ harness }) => {
    logFile = (await harness.call('read_log')).result.file;
    const known = [
      '2026-12-19T10:00:00.123456Z  INFO ovindra_lib::session::host: viewer connected',
      '2026-12-19T10:00:01.5Z WARN ovindra_lib::ui: viewer UI: summary: 3 frames late',
      'a continuation line  with   its spaces',
      '2026-12-19T10:00:02Z ERROR ovindra_lib::media::x11: media pipeline ended reason=Error("no display")',
      '2026-12-19T10:00:03Z info ovindra_lib::x: lower-case level stays whole',
    ];
    // Many lines, so that the box scrolls.
    for (let i = 0; i < 80; i++) known.push(`2026-12-19T10:01:${String(i % 60).padStart(2, '0')}Z DEBUG ovindra_lib::network: tick ${i}`);
    appendFileSync(logFile, `${known.join('\n')}\n`);
  },
});

test('shows the records by their parts, filters them and follows new ones', async () => {
  const { page, close } = await driver.open({ hash: '#/logs' });
  const log = page.getByRole('log', { name: en.logs.title });
  const connected = log.locator('div', { hasText: 'viewer connected' }).last();
  await connected.waitFor();
  const local = new Date('2026-12-19T10:00:00.123456Z');
  const clock = [local.getHours(), local.getMinutes(), local.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
  assert.equal(await connected.getAttribute('data-level'), 'INFO');
  assert.equal((await connected.textContent()).replace(/\s+/g, ' '), `${clock} INFO session::host viewer connected`);
  await log.getByText('viewer UI: summary: 3 frames late').waitFor();
  await log.getByText('a continuation line  with   its spaces').waitFor();
  await log.getByText('2026-12-19T10:00:03Z info ovindra_lib::x: lower-case level stays whole').waitFor();
  await page.getByTestId('log-file').getByText(logFile).waitFor();

  // The important choice keeps warnings and errors; the search narrows it further.
  const important = page.getByRole('radio', { name: /Warnings and errors · \d+/ });
  const importantCount = Number((await important.textContent()).match(/\d+$/)[0]);
  assert.ok(importantCount >= 2, 'our warning and error are counted');
  await important.click();
  await page.getByRole('textbox', { name: en.logs.search }).fill('PIPELINE');
  await page.waitForFunction(() => document.querySelectorAll('[role=log] > div').length === 1);
  assert.equal(await important.textContent(), `Warnings and errors · ${importantCount}`, 'the search leaves the count');
  await page.getByRole('button', { name: en.logs.copyShown }).click();
  await page.getByText('Copied 1 line').waitFor();
  assert.equal(
    await page.evaluate(() => navigator.clipboard.readText()),
    '2026-12-19T10:00:02Z ERROR ovindra_lib::media::x11: media pipeline ended reason=Error("no display")',
  );
  await page.getByRole('button', { name: en.logs.clearSearch }).click();
  await page.getByRole('radio', { name: en.logs.levelAll }).click();

  // Following: a line appended later shows at the bottom within a read or two.
  appendFileSync(logFile, '2026-12-19T10:02:00Z INFO ovindra_lib::session: appended later\n');
  await log.getByText('appended later').waitFor({ timeout: 10_000 });
  await page.waitForFunction(() => {
    const box = document.querySelector('[role=log]');
    return box.scrollHeight - box.scrollTop - box.clientHeight < 2;
  });

  // Scrolled up, new lines do not move the view, and the button brings it back.
  await log.evaluate((box) => box.scrollBy(0, -100));
  await page.getByRole('button', { name: en.logs.toLatest }).waitFor();
  const top = await log.evaluate((box) => box.scrollTop);
  appendFileSync(logFile, '2026-12-19T10:02:01Z INFO ovindra_lib::session: while scrolled up\n');
  await log.getByText('while scrolled up').waitFor({ timeout: 10_000 });
  assert.equal(await log.evaluate((box) => box.scrollTop), top);
  await page.getByRole('button', { name: en.logs.toLatest }).click();
  await page.getByRole('button', { name: en.logs.toLatest }).waitFor({ state: 'detached' });
  await screenshot(page, 'logs-en-light');
  await close();
});
