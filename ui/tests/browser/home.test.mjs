// The home page on the real native program through the headless driver: the connect form's
// checks and dial, redial, copy and the duplicate-ID warning.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { tables } from '../support/browser.mjs';
import { entry, historyFile } from '../support/history.mjs';
import { appSuite } from '../support/app-suite.mjs';

const en = tables.en;
const recent = Array.from({ length: 7 }, (_, i) =>
  entry({ remoteId: String(234567890 + i), remoteName: i === 0 ? null : `pc-${i}`, startedAtMs: Date.now() - (i + 1) * 600_000 }),
);
recent[1] = { ...recent[1], outcome: 'failed', error: 'connection refused' };
let ownId;
const driver = appSuite({
  files: { 'settings.json': { language: 'en' }, 'history.json': historyFile(recent) },
  setUp: async ({ harness }) => {
    ownId = (await harness.call('get_device_overview')).result.remoteId;
  },
});

async function open() {
  driver.bridge.calls.length = 0;
  const opened = await driver.open();
  await opened.page.getByTestId('own-id').waitFor();
  return opened;
}

// Waits until the native session is over, so the next case starts without one.
async function sessionOver() {
  for (let i = 0; i < 200; i++) {
    const { result } = await driver.harness.call('get_session');
    if (!result || result.phase === 'ended') return;
    await new Promise((done) => setTimeout(done, 50));
  }
  assert.fail('the session did not end');
}

describe('the connect form', () => {
  test('keeps nine digits in groups, refuses what cannot be dialled before sending it', async () => {
    const { page, close } = await open();
    const field = page.getByRole('textbox', { name: en.home.inputLabel });
    const connect = page.getByRole('button', { name: en.home.connect, exact: true });
    assert.equal(await connect.isDisabled(), true, 'nothing to send yet');
    await field.pressSequentially('12345678901');
    assert.equal(await field.inputValue(), '123 456 789');
    assert.equal(await page.getByTestId('digit-counter').textContent(), '9/9');
    await field.fill('');
    await field.fill('123-456-789');
    assert.equal(await field.inputValue(), '123 456 789');

    const refusals = [
      ['12345678', en.home.errors.digits.replace('{{count}}', '8')],
      ['012345678', en.errors.keys.remoteIdLeadingZero],
      [ownId, en.errors.keys.ownId],
    ];
    for (const [typed, text] of refusals) {
      await field.fill(typed);
      await field.press('Enter');
      await page.getByRole('alert').getByText(text).waitFor();
      assert.equal(await field.getAttribute('aria-invalid'), 'true');
      assert.equal(await field.evaluate((element) => element === document.activeElement), true);
    }
    await field.fill('1');
    assert.equal(await page.getByRole('alert').count(), 0, 'a change clears the error');

    await page.getByRole('button', { name: en.home.byAddress }).click();
    const address = page.getByRole('textbox', { name: en.home.addressLabel });
    assert.equal(await address.inputValue(), '', 'switching empties the field');
    await address.pressSequentially('192.168.001.20');
    await address.press('Enter');
    await page.getByRole('alert').getByText(en.home.errors.address).waitFor();
    await address.fill('');
    await address.pressSequentially('1o.0.0.5:99999x');
    assert.equal(await address.inputValue(), '1.0.0.5:99999', 'letters never appear');
    assert.deepEqual(driver.bridge.callsOf('connect_to_device'), [], 'nothing reached the native side');

    // Past the page's check, the native side refuses a port out of range.
    await address.fill('10.0.0.5:99999');
    await address.press('Enter');
    await page.getByRole('alert').getByText(en.errors.keys.invalidTarget).waitFor();
    assert.deepEqual(driver.bridge.callsOf('connect_to_device'), [{ target: '10.0.0.5:99999' }]);
    await close();
  });

  test('dials a valid ID, opens the session screen and is busy until the session ends', async () => {
    const { page, close } = await open();
    const target = ownId === '987654321' ? '987 654 320' : '987 654 321';
    await page.getByRole('textbox', { name: en.home.inputLabel }).fill(target);
    await page.getByRole('button', { name: en.home.connect, exact: true }).click();
    await page.waitForFunction(() => window.location.hash === '#/session');
    assert.deepEqual(driver.bridge.callsOf('connect_to_device'), [{ target }]);
    await sessionOver();
    await close();
  });

  test('a live session disables the form and hides the redial buttons', async () => {
    const { page, close } = await open();
    const { result } = await driver.harness.call('get_session');
    const live = { ...result, id: '5e5510e0-0000-4000-8000-000000000001', phase: 'negotiating', end: null };
    await driver.bridge.emit('session://changed', live);
    await page.getByText(en.home.busy).waitFor();
    assert.equal(await page.getByRole('textbox', { name: en.home.inputLabel }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: /again$/ }).count(), 0);
    await driver.bridge.emit('session://changed', { ...live, phase: 'ended', end: { kind: 'localEnded' } });
    await page.getByText(en.home.connectHelp).waitFor();
    await close();
  });
});

describe('the own ID and the recent connections', () => {
  test('shows the newest five with their durations, and redials one', async () => {
    const { page, close } = await open();
    // Dials of the cases before have added their own entries at the top.
    const rows = page.getByTestId('history-row');
    await rows.first().waitFor();
    assert.equal(await rows.count(), 5);
    const row = (id) => rows.filter({ hasText: id });
    await row('234 567 890').getByText(en.history.unknownName).waitFor();
    await row('234 567 890').getByText('2 min 07 s').waitFor();
    await row('234 567 891').getByText('—').waitFor();
    assert.equal(await row('234 567 891').getByText(en.history.outcome.failed).getAttribute('title'), 'connection refused');
    await page.getByRole('link', { name: en.home.allHistory }).waitFor();

    await row('234 567 892').hover();
    await row('234 567 892').getByRole('button', { name: 'Connect to 234 567 892 again' }).click();
    await page.waitForFunction(() => window.location.hash === '#/session');
    assert.deepEqual(driver.bridge.callsOf('connect_to_device'), [{ target: '234567892' }]);
    await sessionOver();
    await close();
  });

  test('copies the nine digits and says so', async () => {
    const { page, close } = await open();
    await page.getByRole('button', { name: en.home.copyId }).click();
    await page.getByRole('button', { name: en.home.copied }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), ownId);
    await page.getByRole('button', { name: en.home.copyId }).waitFor({ timeout: 3000 });
    await close();
  });

  test('warns of a duplicate ID with every address, and a new ID needs the server', async () => {
    const overview = (await driver.harness.call('get_device_overview')).result;
    driver.bridge.answer('get_device_overview', () => ({ ...overview, lan: { ...overview.lan, duplicateIdAt: ['192.168.1.7', '192.168.1.9'] } }));
    // The driver takes the request once its connection run has an account, reachable server or
    // not, so the refusal of a driver that has none yet is scripted.
    driver.bridge.answer('request_new_remote_id', () => {
      throw { code: 'validation', key: 'newIdNeedsServer', message: 'A new ID is issued by the Zelvora server; connect to it first.' };
    });
    const { page, close } = await open();
    const warning = page.getByRole('alert').filter({ hasText: en.home.duplicate.title });
    await warning.getByText('The computer at 192.168.1.7, 192.168.1.9 uses this ID too', { exact: false }).waitFor();
    await warning.getByRole('button', { name: en.home.duplicate.newId }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: en.home.duplicate.newId }).click();
    await page.getByText(en.errors.keys.newIdNeedsServer).waitFor();
    driver.bridge.answer('get_device_overview', null);
    driver.bridge.answer('request_new_remote_id', null);
    await close();
  });
});
