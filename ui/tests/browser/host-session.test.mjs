// The approval prompt and the host session bar on the real native program through the headless
// driver. The driver hosts no incoming sessions, so each session is scripted: its snapshots are
// sent as session://changed events and, where a case needs an answer other than the native
// "this session has already ended", the session commands are answered by the test.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { tables } from '../support/browser.mjs';
import { appSuite } from '../support/app-suite.mjs';
import { snapshot } from '../support/sessions.mjs';

const en = tables.en;
const driver = appSuite({ files: { 'settings.json': { language: 'en', allowControl: false } } });

async function open(hash = '', options = {}) {
  driver.bridge.calls.length = 0;
  const opened = await driver.open({ hash, ...options });
  await opened.page.waitForFunction(() => document.documentElement.lang === 'en');
  return opened;
}

const accepted = () => driver.bridge.answer('respond_to_request', () => null);

describe('the approval prompt', () => {
  test('counts down to the deadline with a bar of the remaining fraction and sends nothing at zero', async () => {
    const { page, close } = await open('', { clock: true });
    // The page's clock stands still, so the figures are exact up to the prompt's 250 ms tick.
    const now = Date.now() + 60_000;
    await page.clock.pauseAt(now);
    const barShare = () =>
      page.getByTestId('countdown-bar').evaluate((bar) => bar.getBoundingClientRect().width / bar.parentElement.clientWidth);
    await driver.bridge.emit('session://changed', snapshot({ decisionDeadlineMs: now + 12_345, createdAtMs: now }));
    const prompt = page.getByRole('dialog');
    await prompt.getByText('13 s', { exact: true }).waitFor();
    await page.waitForFunction(() => !document.querySelector('[data-testid=countdown-bar]').getAnimations().length);
    const share = await barShare();
    assert.ok(share >= 12.345 / 30 - 0.001 && share <= 12.595 / 30 + 0.001, `bar at ${share}`);
    await prompt.getByRole('heading', { name: en.session.request.title.replace('{{name}}', en.session.request.unknownName) }).waitFor();

    // At the deadline (and the clock's next tick): zero and an empty bar, and no answer sent.
    await page.clock.runFor(12_345 + 250);
    await prompt.getByText('0 s', { exact: true }).waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid=countdown-bar]').style.width === '0%');
    assert.deepEqual(driver.bridge.callsOf('respond_to_request'), []);

    // Without a deadline it counts from the creation; a far deadline keeps the bar full until
    // 30 s remain.
    let pageNow = now + 12_345 + 250;
    await driver.bridge.emit('session://changed', snapshot({ createdAtMs: pageNow - 10_000 }));
    await page.clock.runFor(250);
    await prompt.getByText('20 s', { exact: true }).waitFor();
    pageNow += 250;
    await driver.bridge.emit('session://changed', snapshot({ decisionDeadlineMs: pageNow + 90_000 }));
    await page.clock.runFor(250);
    await prompt.getByText('90 s', { exact: true }).waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid=countdown-bar]').style.width === '100%');
    await page.clock.runFor(59_000);
    await prompt.getByText('31 s', { exact: true }).waitFor();
    assert.equal(await page.getByTestId('countdown-bar').evaluate((bar) => bar.style.width), '100%');
    await close();
  });

  test('sends the control choice with Allow, never with Decline, and starts each request at the setting', async () => {
    accepted();
    const { page, close } = await open();
    const first = snapshot({ peer: { remoteId: '123456789', name: 'Anna’s laptop', address: '192.168.1.30' } });
    await driver.bridge.emit('session://changed', first);
    const prompt = page.getByRole('dialog');
    await prompt.getByText('123 456 789 · 192.168.1.30').waitFor();
    const control = prompt.getByRole('switch', { name: en.session.request.allowControl });
    assert.equal(await control.getAttribute('aria-checked'), 'false', 'the setting is off');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), en.session.request.decline);
    await prompt.getByText(en.session.request.noControl).waitFor();
    await prompt.getByRole('button', { name: en.session.request.accept }).click();
    await control.click();
    await prompt.getByText(en.session.request.controlOn).waitFor();
    await prompt.getByRole('button', { name: en.session.request.accept }).click();
    await prompt.getByRole('button', { name: en.session.request.decline }).click();

    // The next request starts again from the setting.
    const second = snapshot();
    await driver.bridge.emit('session://changed', second);
    await page.waitForFunction(() => document.querySelector('[role=switch]')?.getAttribute('aria-checked') === 'false');
    await page.keyboard.press('Escape');
    await waitForCalls('respond_to_request', 4);
    assert.deepEqual(driver.bridge.callsOf('respond_to_request'), [
      { sessionId: first.id, accept: true, allowControl: false },
      { sessionId: first.id, accept: true, allowControl: true },
      { sessionId: first.id, accept: false, allowControl: false },
      { sessionId: second.id, accept: false, allowControl: false },
    ]);

    // Accepted: the prompt goes with the next phase.
    await driver.bridge.emit('session://changed', { ...second, phase: 'negotiating' });
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    driver.bridge.answer('respond_to_request', null);
    await close();
  });

  test('Escape does nothing while an answer is on its way, and a refused answer shows why', async () => {
    let release;
    driver.bridge.answer('respond_to_request', () => new Promise((done) => (release = done)));
    const { page, close } = await open();
    await driver.bridge.emit('session://changed', snapshot());
    await page.getByRole('button', { name: en.session.request.accept }).click();
    await waitForCalls('respond_to_request', 1);
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('button', { name: en.session.request.decline }).isDisabled(), true);
    release();
    await page.getByRole('button', { name: en.session.request.decline }).and(page.locator(':enabled')).waitFor();
    assert.equal(driver.bridge.callsOf('respond_to_request').length, 1);

    // The native side knows no such request: its refusal comes back as a toast.
    driver.bridge.answer('respond_to_request', null);
    await page.getByRole('button', { name: en.session.request.accept }).click();
    await page.getByText(en.errors.keys.sessionEnded).waitFor();
    assert.equal(await page.getByRole('button', { name: en.session.request.accept }).isEnabled(), true);
    await close();
  });

  test('shows over any page of the main window unless the approval window has it', async () => {
    const { page, close } = await open('#/history');
    const request = snapshot({ approvalInWindow: true, peer: { remoteId: null, name: 'Studio', address: null } });
    await driver.bridge.emit('session://changed', request);
    await page.getByRole('heading', { name: en.history.title }).waitFor();
    await page.waitForTimeout(300);
    assert.equal(await page.getByTestId('approval-prompt').count(), 0);
    await driver.bridge.emit('session://changed', { ...request, approvalInWindow: false });
    await page.getByRole('dialog').getByRole('heading', { name: 'Studio wants to view your screen' }).waitFor();
    await close();

    // The approval window's own body: the prompt fills it and names the window.
    const approval = await open('#/approval');
    await driver.bridge.emit('session://changed', request);
    await approval.page.getByTestId('approval-prompt').waitFor();
    assert.equal(await approval.page.title(), 'Studio wants to view your screen');
    assert.equal(await approval.page.getByRole('dialog').count(), 0);
    assert.equal(await approval.page.getByRole('navigation').count(), 0);
    await driver.bridge.emit('session://changed', { ...request, phase: 'ended', end: { kind: 'declined' } });
    await approval.page.getByTestId('approval-prompt').waitFor({ state: 'detached' });
    await approval.close();
  });
});

async function waitForCalls(cmd, count) {
  for (let i = 0; i < 100 && driver.bridge.callsOf(cmd).length < count; i++) await new Promise((done) => setTimeout(done, 50));
  assert.equal(driver.bridge.callsOf(cmd).length, count, `${cmd} calls`);
}

describe('the host session bar', () => {
  const stats = (sessionId, changes = {}) => ({
    sessionId, fps: 29.6, bitrateKbps: 2450, targetKbps: 3000, estimateKbps: null, rttMs: null, lossPercent: null,
    width: 1920, height: 1080, encoder: 'libx264', hardware: false, cpuPercent: 12, path: 'direct · udp', ...changes,
  });

  test('names the peer, shows the code, the figures and the clock, and switches control', async () => {
    driver.bridge.answer('set_remote_control', () => null);
    const { page, close } = await open();
    const session = snapshot({ phase: 'negotiating', verificationCode: '482913' });
    await driver.bridge.emit('session://changed', session);
    const bar = page.getByTestId('host-bar');
    await bar.getByText('Connecting 123 456 789…', { exact: true }).waitFor();
    assert.equal(await bar.getByText('123 456 789', { exact: true }).count(), 0, 'no second ID');
    assert.equal(await bar.getByTestId('host-clock').count(), 0);

    const active = {
      ...session, phase: 'active', connectedAtMs: Date.now() - 65_000, peer: { remoteId: '123456789', name: 'Anna', address: null }, peerAppVersion: '0.1.0',
    };
    await driver.bridge.emit('session://changed', active);
    await bar.getByText('Anna is viewing your screen', { exact: true }).waitFor();
    await bar.getByText('123 456 789', { exact: true }).waitFor();
    assert.equal(await bar.getByTestId('verification-code').textContent(), '482913');
    await bar.getByTestId('host-clock').getByText(/^1:[01][0-9]$/).waitFor();
    const { version } = (await driver.harness.call('get_app_info')).result;
    await page.getByText(en.session.version.theirsOlder.replace('{{theirs}}', '0.1.0').replace('{{mine}}', version)).waitFor();
    assert.equal(await bar.getByTestId('host-figures').count(), 0, 'no figures before the first statistics');
    await driver.bridge.emit('session://host-stats', stats(active.id));
    assert.equal(await bar.getByTestId('host-figures').textContent(), '30 fps · 2.5 Mbit/s');
    await driver.bridge.emit('session://host-stats', stats(active.id, { rttMs: 23.4 }));
    await bar.getByText('30 fps · 2.5 Mbit/s · 23 ms').waitFor();
    await driver.bridge.emit('session://host-stats', stats('another-session', { fps: 5 }));
    await bar.getByText('30 fps · 2.5 Mbit/s · 23 ms').waitFor();

    await bar.getByRole('button', { name: en.session.host.allowControl }).click();
    await waitForCalls('set_remote_control', 1);
    assert.deepEqual(driver.bridge.callsOf('set_remote_control'), [{ sessionId: active.id, allowed: true }]);
    await driver.bridge.emit('session://changed', { ...active, controlAllowed: true });
    await bar.getByRole('button', { name: en.session.host.denyControl }).waitFor();
    await bar.getByRole('img', { name: en.session.host.controlOnHint }).waitFor();
    driver.bridge.answer('set_remote_control', null);
    await close();
  });

  test('End disables both buttons until the bar goes; a refused end enables them again', async () => {
    const { page, close } = await open('#/settings');
    const session = snapshot({ phase: 'active', connectedAtMs: Date.now() });
    await driver.bridge.emit('session://changed', session);
    const bar = page.getByTestId('host-bar');
    // The native side has no such session and refuses.
    await bar.getByRole('button', { name: en.session.host.end }).click();
    await page.getByText(en.errors.keys.sessionEnded).waitFor();
    await bar.getByRole('button', { name: en.session.host.end }).and(page.locator(':enabled')).waitFor();

    driver.bridge.answer('end_session', () => null);
    await bar.getByRole('button', { name: en.session.host.end }).click();
    await waitForCalls('end_session', 2);
    assert.equal(await bar.getByRole('button', { name: en.session.host.end }).isDisabled(), true);
    assert.equal(await bar.getByRole('button', { name: en.session.host.allowControl }).isDisabled(), true);
    await driver.bridge.emit('session://changed', { ...session, phase: 'ended', end: { kind: 'localEnded' } });
    await bar.waitFor({ state: 'detached' });
    await page.getByText(en.session.host.ended).waitFor();

    // The next hosted session starts with both buttons usable.
    await driver.bridge.emit('session://changed', snapshot({ phase: 'active', connectedAtMs: Date.now() }));
    assert.equal(await bar.getByRole('button', { name: en.session.host.end }).isEnabled(), true);
    driver.bridge.answer('end_session', null);
    await close();
  });
});
