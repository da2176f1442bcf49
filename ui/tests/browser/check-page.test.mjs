// The screen-sharing check in current Chromium on the real native preview through the headless
// driver: its frames cross the bridge as binary messages, Chromium's WebCodecs decodes them, and
// the page shows the live picture and its figures on an Xvfb of the test's own.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot, tables } from '../support/browser.mjs';
import { appSuite } from '../support/app-suite.mjs';
import { startXvfb } from '../support/x-display.mjs';

const en = tables.en;
let screen;
const driver = appSuite({
  files: { 'settings.json': { language: 'en' } },
  env: async () => {
    screen = await startXvfb();
    return { DISPLAY: screen.display };
  },
});
after(() => screen?.stop());

test('Start shows the live picture and its figures, Stop returns to Start', async () => {
  const { page, close } = await driver.open({ hash: '#/preview' });
  screen.startMoving();
  await page.getByRole('button', { name: en.preview.start }).click();
  const canvas = page.getByTestId('preview-canvas');
  // Live, or the line that says why not.
  await canvas.or(page.getByRole('alert')).first().waitFor({ timeout: 30_000 });
  assert.equal(await page.getByRole('alert').count(), 0, await page.getByRole('alert').allTextContents().then((texts) => texts.join(' ')));
  await canvas.waitFor();
  const stat = (label) => page.locator(`[data-stat="${label}"]`);
  await page.waitForFunction((label) => Number(document.querySelector(`[data-stat="${label}"]`)?.textContent) > 0, en.preview.shownFps, { timeout: 10_000 });
  assert.equal(await stat(en.preview.resolution).textContent(), '1920×1080');
  assert.match(await stat(en.preview.codec).textContent(), /^avc1\.[0-9A-F]{6}$/);
  // The picture is not blank: it shows the bright colour the screen has (never black).
  const brightest = await canvas.evaluate((element) => {
    const copy = document.createElement('canvas');
    copy.width = 16;
    copy.height = 9;
    const ctx = copy.getContext('2d');
    ctx.drawImage(element, 0, 0, 16, 9);
    return Math.max(...ctx.getImageData(0, 0, 16, 9).data.filter((_, i) => i % 4 !== 3));
  });
  assert.ok(brightest > 150, `the canvas is dark (${brightest})`);
  const cpu = await stat(en.preview.cpu).textContent();
  await page.waitForFunction(
    ([label, before]) => document.querySelector(`[data-stat="${label}"]`)?.textContent !== before,
    [en.preview.cpu, cpu],
    { timeout: 10_000 },
  );
  await page.waitForTimeout(3000);
  await screenshot(page, 'check-page-chromium-live');

  await page.getByRole('button', { name: en.preview.stop }).click();
  await page.getByRole('button', { name: en.preview.start }).waitFor();
  assert.equal(await canvas.isVisible(), false);
  await page.getByText(en.preview.emptyTitle).waitFor();
  const line = driver.bridge.callsOf('log_ui_event').map((args) => args.message).find((text) => text.includes('screen check ended'));
  assert.match(line, /1920x1080 .* \d+ pictures shown in [\d.]+ s \([\d.]+ per second\), decode [\d.]+ ms per picture/);
  console.log(`check page in Chromium: ${line.slice(line.indexOf('1920x1080'))}`);
  await close();
});
