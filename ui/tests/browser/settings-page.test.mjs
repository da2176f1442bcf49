// The settings page on the real native program through the headless driver: every control saves
// its field into settings.json as get_settings shows it, and a refused value changes nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { screenshot, tables } from '../support/browser.mjs';
import { appSuite } from '../support/app-suite.mjs';

const en = tables.en;
const picked = mkdtempSync(join(tmpdir(), 'zelvora-picked-logs-'));
const driver = appSuite({ files: { 'settings.json': { language: 'en' } }, env: { OVINDRA_HARNESS_PICKED_FOLDER: picked } });

const fileSettings = () => JSON.parse(readFileSync(join(driver.harness.dataFolder, 'settings.json'), 'utf8'));

// The file and the native side agree, and hold `expected`.
async function storedAs(expected) {
  for (let i = 0; i < 200; i++) {
    const native = (await driver.harness.call('get_settings')).result;
    const file = (() => {
      try {
        return fileSettings();
      } catch {
        return {};
      }
    })();
    const holds = Object.entries(expected).every(([key, value]) => JSON.stringify(native[key]) === JSON.stringify(value));
    if (holds && JSON.stringify(file) === JSON.stringify(native)) return native;
    await new Promise((done) => setTimeout(done, 50));
  }
  assert.deepEqual((await driver.harness.call('get_settings')).result, { ...fileSettings(), ...expected });
}

test('every control saves its field', async () => {
  const { page, close } = await driver.open({ hash: '#/settings' });
  await page.getByRole('heading', { name: en.settings.general.title }).waitFor();
  const row = (label) => page.locator('div.py-4', { has: page.getByText(label, { exact: true }) });

  await row(en.settings.appearance.theme).getByRole('radio', { name: en.settings.appearance.t.dark }).click();
  await storedAs({ theme: 'dark' });
  await page.waitForFunction(() => document.documentElement.classList.contains('dark'));

  // Quick successive changes all arrive: each is built on the previous reply.
  const start = (await driver.harness.call('get_settings')).result;
  await page.getByRole('switch', { name: en.settings.general.launchAtStartup }).click();
  await page.getByRole('switch', { name: en.settings.general.closeToTray }).click();
  await page.getByRole('switch', { name: en.settings.security.allowControl }).click();
  const now = await storedAs({ launchAtStartup: !start.launchAtStartup, closeToTray: !start.closeToTray, allowControl: !start.allowControl });

  await page.getByRole('switch', { name: en.settings.general.startMinimized }).click();
  await storedAs({ startMinimized: !now.startMinimized });
  await page.getByRole('switch', { name: en.settings.security.allowIncoming }).click();
  await storedAs({ allowIncoming: !now.allowIncoming });
  await row(en.settings.network.incoming).getByText(en.settings.network.off).waitFor();

  const name = page.locator('#computer-name');
  await name.fill('  Studio PC  ');
  await name.press('Enter');
  await page.getByText(en.settings.saved, { exact: true }).waitFor();
  await storedAs({ computerName: 'Studio PC' });
  assert.equal(await name.inputValue(), 'Studio PC', 'the field shows the trimmed name');
  await name.fill(' Studio PC ');
  assert.equal(await row(en.settings.general.computerName).getByRole('button', { name: en.settings.general.save }).isDisabled(), true);

  await page.getByRole('combobox', { name: en.settings.video.quality }).click();
  await page.getByRole('option', { name: en.settings.video.q.quality }).click();
  await storedAs({ videoQuality: 'quality' });
  await row(en.settings.video.fps).getByRole('radio', { name: '45' }).click();
  await storedAs({ maxFps: 45 });

  const port = page.locator('#lan-port');
  await port.fill('8a0b80');
  assert.equal(await port.inputValue(), '8080');
  await port.press('Enter');
  await page.getByText(en.settings.network.portSaved).waitFor();
  await storedAs({ lanPort: 8080 });

  const address = page.locator('#server-url');
  await address.fill('https://LocalHost:3478/');
  await address.press('Enter');
  await page.getByText(en.settings.server.addressSaved).waitFor();
  await storedAs({ serverUrl: 'https://localhost:3478' });
  await address.fill('https://localhost:3478/');
  assert.equal(await row(en.settings.server.address).getByRole('button', { name: en.settings.general.save }).isDisabled(), true);

  // The toasts cover the bottom-right corner for a few seconds.
  await page.locator('[data-sonner-toast]').first().waitFor({ state: 'detached', timeout: 10_000 });
  await page.getByRole('button', { name: en.settings.logs.change }).click();
  await storedAs({ logDir: picked });
  await page.getByText(en.settings.logs.restart).waitFor();
  await page.getByTestId('log-folder').getByText(picked).waitFor();
  await page.getByRole('button', { name: en.settings.logs.reset }).click();
  await storedAs({ logDir: null });
  await page.getByText(en.settings.logs.restart).waitFor({ state: 'detached' });

  await page.getByRole('combobox', { name: en.settings.appearance.language }).click();
  await page.getByRole('option', { name: 'Русский' }).click();
  await storedAs({ language: 'ru' });
  await page.getByRole('heading', { name: tables.ru.settings.general.title }).waitFor();
  await screenshot(page, 'settings-ru-dark');
  await close();
});

test('a refused value shows why and changes nothing', async () => {
  const { result: settings } = await driver.harness.call('get_settings');
  await driver.harness.call('update_settings', { settings: { ...settings, language: 'en', theme: 'light' } });
  const { page, close } = await driver.open({ hash: '#/settings' });
  await page.getByRole('heading', { name: en.settings.general.title }).waitFor();
  const before = readFileSync(join(driver.harness.dataFolder, 'settings.json'), 'utf8');

  const refusals = [
    ['#computer-name', 'bell\u0007name', en.errors.keys.nameControl],
    ['#server-url', 'http://rendezvous.test.example:3478', en.errors.keys.serverUrlInsecure],
  ];
  for (const [field, text, reason] of refusals) {
    await page.locator(field).fill(text);
    await page.locator(field).press('Enter');
    await page.locator('[data-sonner-toast]', { hasText: en.settings.saveFailed }).filter({ hasText: reason }).waitFor();
  }
  const port = page.locator('#lan-port');
  for (const typed of ['80', '70000']) {
    await port.fill(typed);
    assert.equal(await port.getAttribute('aria-invalid'), 'true', typed);
    await port.press('Enter');
  }
  await port.fill('1234567');
  assert.equal(await port.inputValue(), '12345');
  assert.equal(readFileSync(join(driver.harness.dataFolder, 'settings.json'), 'utf8'), before);
  assert.equal(await page.locator('#server-url').inputValue(), 'http://rendezvous.test.example:3478', 'unsaved text stays');
  await close();
});

test('a typed value that the native side stores as it was shows the stored value and says nothing', async () => {
  const { result: settings } = await driver.harness.call('get_settings');
  await driver.harness.call('update_settings', {
    settings: { ...settings, language: 'en', computerName: 'Studio PC', serverUrl: 'https://localhost:3478' },
  });
  const { page, close } = await driver.open({ hash: '#/settings' });
  await page.getByRole('heading', { name: en.settings.general.title }).waitFor();
  const saveButton = (label) =>
    page.locator('div.py-4', { has: page.getByText(label, { exact: true }) }).getByRole('button', { name: en.settings.general.save });

  // The native side lower-cases the address and trims a next-line character from the name.
  const unchanged = [
    ['#server-url', en.settings.server.address, 'HTTPS://LocalHost:3478/', 'https://localhost:3478'],
    ['#computer-name', en.settings.general.computerName, 'Studio PC\u0085', 'Studio PC'],
  ];
  for (const [field, label, typed, stored] of unchanged) {
    const saves = driver.bridge.callsOf('update_settings').length;
    await page.locator(field).fill(typed);
    assert.equal(await saveButton(label).isDisabled(), false, field);
    await page.locator(field).press('Enter');
    await page.waitForFunction(([selector, value]) => document.querySelector(selector).value === value, [field, stored], {
      timeout: 10_000,
    });
    assert.equal(driver.bridge.callsOf('update_settings').length, saves + 1, field);
    assert.equal(await saveButton(label).isDisabled(), true, field);
  }
  await page.waitForTimeout(500);
  assert.equal(await page.locator('[data-sonner-toast]').count(), 0, 'no toast says a setting was saved');
  await storedAs({ computerName: 'Studio PC', serverUrl: 'https://localhost:3478' });
  await close();
});
