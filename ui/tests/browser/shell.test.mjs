// Loads the built page in Debian's Chromium with the fake shell and checks the frame a person
// sees: languages, themes, connectivity, start failure, approval window and that outside text
// stays text. Screenshots go to test-results/ for a look by eye.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { sampleResponses } from '../support/fake-shell.js';
import { fakeShell, launchBrowser, openApp, screenshot, tables } from '../support/browser.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

function openPage({ responses = sampleResponses(), ...options } = {}) {
  return openApp(browser, { ...options, connect: fakeShell(responses) });
}

function withSettings(changes) {
  const responses = sampleResponses();
  Object.assign(responses.get_settings.result, changes);
  return responses;
}

describe('the shell in every language and theme', () => {
  for (const lang of ['uz', 'ru', 'en']) {
    for (const theme of ['light', 'dark']) {
      test(`${lang}, ${theme}`, async () => {
        const { page, close } = await openPage({ responses: withSettings({ language: lang, theme }) });
        const t = tables[lang];
        await page.getByRole('navigation', { name: t.nav.primary }).waitFor();
        await page.getByTestId('connectivity').getByText(t.status.online).waitFor();
        assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), theme === 'dark');
        for (const key of ['home', 'history', 'logs', 'settings']) {
          await page.getByRole('link', { name: t.nav[key] }).waitFor();
        }
        await page.getByText(t.app.version.replace('{{version}}', '0.2.0')).waitFor();
        const family = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
        assert.match(family, lang === 'ru' ? /^"Noto Sans", Inter/ : /^Inter, "Noto Sans"/);
        await screenshot(page, `shell-${lang}-${theme}`);
        await close();
      });
    }
  }
});

describe('behaviour of the frame', () => {
  test('the system theme follows the colour-scheme query', async () => {
    const { page, close } = await openPage({ colorScheme: 'dark', responses: withSettings({ theme: 'system' }) });
    await page.getByRole('navigation').waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => !document.documentElement.classList.contains('dark'));
    await close();
  });

  test('navigation highlights the current entry and draws its page', async () => {
    const { page, close } = await openPage({ responses: withSettings({ language: 'en' }) });
    await page.getByRole('link', { name: 'History' }).click();
    await page.getByRole('heading', { name: tables.en.history.title }).waitFor();
    assert.match(await page.getByRole('link', { name: 'History' }).getAttribute('class'), /\bactive\b/);
    assert.doesNotMatch(await page.getByRole('link', { name: 'Home' }).getAttribute('class'), /\bactive\b/);
    await page.evaluate(() => (window.location.hash = '#/preview'));
    await page.getByRole('heading', { name: tables.en.preview.title }).waitFor();
    assert.equal(await page.locator('nav a.active').count(), 0);
    await close();
  });

  test('a failed start shows the native message and retry loads again', async () => {
    const responses = sampleResponses();
    responses.get_device_overview = { error: { code: 'io', message: 'file system error: Permission denied (errno 13)', key: null } };
    const { page, close } = await openPage({ responses });
    await page.getByText(tables.uz.app.loadFailed).waitFor();
    await page.getByText('file system error: Permission denied (errno 13)').waitFor();
    await screenshot(page, 'start-failed-uz');
    await page.evaluate((overview) => (window.__fake.responses.get_device_overview = { result: overview }), sampleResponses().get_device_overview.result);
    await page.getByRole('button', { name: tables.uz.app.retry }).click();
    await page.getByRole('navigation', { name: tables.uz.nav.primary }).waitFor();
    await close();
  });

  test('the approval window draws its own body, never the main window\'s dialog', async () => {
    const { page, close } = await openPage({ hash: '#/approval' });
    const request = {
      id: 'c0ffee00-0000-4000-8000-000000000002', role: 'host', phase: 'awaitingApproval',
      peer: { remoteId: '123456789', name: null, address: null }, createdAtMs: Date.now(), connectedAtMs: null,
      decisionDeadlineMs: null, offerSdp: null, offerRevision: 0, relayOnly: false, viaServer: false,
      iceServers: null, controlAllowed: false, verificationCode: null, approvalInWindow: false,
      peerAppVersion: null, end: null,
    };
    await page.waitForFunction(() => window.__fake.listening('session://changed') > 0);
    await page.evaluate((s) => window.__fake.emit('session://changed', s), request);
    await page.getByTestId('approval-prompt').getByText(tables.uz.session.request.eyebrow).waitFor();
    await page.evaluate(() => (window.location.hash = '#/history'));
    await page.getByRole('heading', { name: tables.uz.history.title }).waitFor();
    assert.equal(await page.getByRole('dialog').count(), 0);
    await close();
  });

  test('the connectivity status follows server events', async () => {
    const { page, close } = await openPage({ responses: withSettings({ language: 'en' }) });
    const status = page.getByTestId('connectivity');
    await status.getByText('Online').waitFor();
    await page.evaluate(() => window.__fake.emit('server://status', { state: 'stopped', address: 'x', problem: 'superseded', retryAtMs: null }));
    await status.getByText('Local network only').waitFor();
    assert.equal(await status.getAttribute('data-tone'), 'danger');
    await status.focus();
    await page.getByRole('tooltip').getByText(tables.en.server.problem.superseded).waitFor();
    await close();
  });

  test('a peer name full of markup is shown as text', async () => {
    const { page, close } = await openPage({ responses: withSettings({ language: 'en' }) });
    await page.getByRole('navigation').waitFor();
    const name = '<img src=x onerror=alert(1)>';
    const snapshot = {
      id: 'c0ffee00-0000-4000-8000-000000000001', role: 'host', phase: 'active',
      peer: { remoteId: '123456789', name, address: null }, createdAtMs: 1, connectedAtMs: 2,
      decisionDeadlineMs: null, offerSdp: null, offerRevision: 1, relayOnly: false, viaServer: true,
      iceServers: null, controlAllowed: true, verificationCode: null, approvalInWindow: false,
      peerAppVersion: '0.2.0', end: null,
    };
    await page.evaluate((s) => window.__fake.emit('session://changed', s), snapshot);
    await page.evaluate(
      (s) => window.__fake.emit('session://changed', { ...s, phase: 'ended', end: { kind: 'remoteEnded' } }),
      snapshot,
    );
    await page.getByText(`${name} ended the session`, { exact: true }).waitFor();
    assert.equal(await page.locator('img').count(), 0);
    await screenshot(page, 'peer-name-as-text-en');
    await close();
  });
});
