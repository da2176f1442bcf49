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

describe('the viewer session screen', () => {
  const viewerSnapshot = (changes = {}) => ({
    id: 'c0ffee00-0000-4000-8000-000000000002', role: 'viewer', phase: 'connecting',
    peer: { remoteId: '482913057', name: 'studio', address: null }, createdAtMs: 1, connectedAtMs: null,
    decisionDeadlineMs: null, offerSdp: null, offerRevision: 0, relayOnly: false, viaServer: false,
    iceServers: null, controlAllowed: false, verificationCode: null, approvalInWindow: false,
    peerAppVersion: null, end: null, ...changes,
  });
  function sessionResponses(language, snapshot) {
    const responses = withSettings({ language });
    responses.get_session = { result: snapshot };
    responses.end_session = { result: null };
    responses.log_ui_event = { result: null };
    responses.connect_to_device = { result: viewerSnapshot({ id: 'c0ffee00-0000-4000-8000-000000000003' }) };
    return responses;
  }
  const calls = (page, cmd) => page.evaluate((name) => window.__fake.calls.filter((c) => c.cmd === name), cmd);

  for (const lang of ['uz', 'ru', 'en']) {
    test(`progress in ${lang}: the steps, and Escape cancels`, async () => {
      const { page, close } = await openPage({ hash: '#/session', responses: sessionResponses(lang, viewerSnapshot()) });
      const t = tables[lang].session.viewer;
      const progress = page.getByRole('list', { name: t.progress });
      await progress.waitFor();
      assert.equal(await progress.getByRole('listitem').count(), 4);
      await progress.locator('[aria-current="step"]').getByText(t.step.connecting).waitFor();
      await page.getByText(t.stepHint.connecting.replace('{{name}}', 'studio')).waitFor();
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(shots, `session-progress-${lang}.png`) });
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'end_session'));
      assert.deepEqual((await calls(page, 'end_session'))[0].args, { sessionId: 'c0ffee00-0000-4000-8000-000000000002' });
      await close();
    });
  }

  test('through the server there is no look-up step; an end offers a retry only where one can help', async () => {
    const started = viewerSnapshot({ viaServer: true });
    const { page, close } = await openPage({ hash: '#/session', responses: sessionResponses('en', started) });
    await page.getByText('Sending the request through the Zelvora server.').waitFor();
    assert.equal(await page.getByRole('listitem').count(), 3);

    await page.evaluate((s) => window.__fake.emit('session://changed', s), { ...started, phase: 'ended', end: { kind: 'localEnded' } });
    await page.getByRole('status').getByText('You ended the session.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Try again' }).count(), 0);

    const refused = { kind: 'error', message: 'the other computer refused the request' };
    await page.evaluate((s) => window.__fake.emit('session://changed', s), { ...started, phase: 'ended', end: refused, connectedAtMs: Date.now() - 75_000 });
    const alert = page.getByRole('alert');
    await alert.getByText('Connection failed').waitFor();
    await alert.getByText(refused.message).waitFor();
    await alert.getByText('The session lasted 1 min 15 s.').waitFor();
    await page.screenshot({ path: join(shots, 'session-ended-en.png') });
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.getByText('Sending the request through the Zelvora server.').waitFor({ state: 'detached' });
    assert.deepEqual((await calls(page, 'connect_to_device'))[0].args, { target: '482913057' });
    await page.getByText('Reaching studio.').waitFor();
    await close();
  });

  test('the live view before the first picture: code, view only, details and full screen', async () => {
    const live = viewerSnapshot({ phase: 'active', connectedAtMs: Date.now() - 5_000, verificationCode: '042 917' });
    const { page, close } = await openPage({ hash: '#/session', responses: sessionResponses('en', live) });
    await page.getByText('Waiting for the first picture…').waitFor();
    await page.getByText('042 917').waitFor();
    await page.getByText('View only').waitFor();
    await page.getByRole('button', { name: 'Connection details' }).click();
    await page.getByText('Figures appear once the picture arrives.').waitFor();
    await page.getByRole('button', { name: 'Full screen' }).click();
    await page.getByRole('button', { name: 'Exit full screen (Esc)' }).waitFor();
    await page.screenshot({ path: join(shots, 'session-live-en.png') });
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Full screen' }).waitFor();
    await close();
  });
});
