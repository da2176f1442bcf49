// The viewer's session screen with the fake shell: the progress in three languages, the ends and
// their retry, and the live view's header before the first picture. Screenshots go to
// test-results/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { sampleResponses } from '../support/fake-shell.js';
import { fakeShell, launchBrowser, openApp, screenshot, tables } from '../support/browser.mjs';
import { snapshot } from '../support/sessions.mjs';

const sessionId = 'c0ffee00-0000-4000-8000-000000000002';
let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

const openPage = ({ responses, ...options }) => openApp(browser, { ...options, connect: fakeShell(responses) });

function withSettings(changes) {
  const responses = sampleResponses();
  Object.assign(responses.get_settings.result, changes);
  return responses;
}

describe('the viewer session screen', () => {
  const viewerSnapshot = (changes = {}) =>
    snapshot({ id: sessionId, role: 'viewer', phase: 'connecting', peer: { remoteId: '482913057', name: 'studio', address: null }, ...changes });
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
      await screenshot(page, `session-progress-${lang}`);
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'end_session'));
      assert.deepEqual((await calls(page, 'end_session'))[0].args, { sessionId });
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
    await screenshot(page, 'session-ended-en');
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
    await screenshot(page, 'session-live-en');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Full screen' }).waitFor();
    await close();
  });
});
