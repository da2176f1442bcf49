// What a person does and sees on the main road, as steps on two programs' pages.
import assert from 'node:assert/strict';
import { RELAY_IP, SERVICES_IP } from '../harness/network.mjs';
import { selectedPair } from '../harness/viewer_stats.mjs';
import { en } from './texts.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function until(what, check, timeout = 15000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) { last = error; }
    if (Date.now() > end) throw new Error(`${what} did not happen within ${timeout} ms (last: ${last?.message ?? JSON.stringify(last)})`);
    await sleep(100);
  }
}

// The sidebar's status says the program is signed in to the server, and the home page says the
// Remote ID shown is the one the server gave.
export async function serverOnline(program, timeout = 30000) {
  const status = program.page.getByTestId('connectivity');
  await until(`${program.name}'s server status online`, async () => (await status.getAttribute('data-tone')) === 'online', timeout);
  assert.equal((await status.textContent()).trim(), en.status.online);
  await program.page.getByText(en.home.idHelp, { exact: true }).waitFor({ timeout: 10000 });
}

// The server connection's state as the program reports it to its pages (a session's page shows
// no sidebar).
export async function serverStateBecomes(program, wanted, timeout = 30000) {
  await until(`${program.name}'s server state to become ${wanted.source}`, async () => {
    const status = await program.page.evaluate(() => window.__ZELVORA_SHELL__.invoke('get_server_status'));
    return wanted.test(status.state);
  }, timeout);
}

// The session as the program's own window sees it.
export async function session(program) {
  return program.page.evaluate(() => window.__ZELVORA_SHELL__.invoke('get_session'));
}

// Types the target into the home page's form and presses Connect.
export async function connect(viewer, target) {
  const page = viewer.page;
  if (/^\d+$/.test(target)) {
    await page.getByRole('textbox', { name: en.home.inputLabel }).fill(target);
  } else {
    await page.getByRole('button', { name: en.home.byAddress }).click();
    await page.getByRole('textbox', { name: en.home.addressLabel }).fill(target);
  }
  // The page changes its route itself, checked below; Playwright's own wait for a navigation
  // after a click can hang on this engine.
  await page.getByRole('button', { name: en.home.connect, exact: true }).click({ noWaitAfter: true });
  await page.waitForURL(/#\/session/, { timeout: 10000 });
}

// The request as the host's approval window shows it.
export async function request(host, timeout = 20000) {
  const page = await host.approvalPage(timeout);
  const prompt = page.getByTestId('approval-prompt');
  await prompt.waitFor({ timeout });
  return { page, prompt };
}

export async function allow(host, { control }) {
  const { prompt } = await request(host);
  const toggle = prompt.getByRole('switch', { name: en.session.request.allowControl });
  if ((await toggle.getAttribute('aria-checked')) !== String(control)) await toggle.click();
  await answerClosing(prompt.getByRole('button', { name: en.session.request.accept }));
}

// The answer closes the approval window, sometimes before the click has returned.
async function answerClosing(button) {
  try {
    await button.click({ noWaitAfter: true });
  } catch (error) {
    if (!/has been closed/.test(error.message)) throw error;
  }
}

export async function decline(host) {
  const { prompt } = await request(host);
  await answerClosing(prompt.getByRole('button', { name: en.session.request.decline }));
}

// The viewer's live view shows the host's screen, and it moves: new painted times keep coming.
export async function seesHostScreen(viewer, timeoutS = 30) {
  await viewer.page.locator('video').waitFor({ timeout: 20000 });
  const times = await viewer.screen.readTimes(10, timeoutS);
  const summary = times.at(-1);
  assert.ok(summary.frames >= 10, `the viewer showed ${summary.frames} painted times`);
  return summary;
}

const CODE = /^\d{3}\s?\d{3}$/;

export async function verificationCodes(host, viewer) {
  const hostCode = await until('the host bar\'s code', async () => (await host.page.getByTestId('verification-code').textContent())?.trim());
  const viewerCode = await until('the viewer\'s code', async () => {
    const chip = viewer.page.locator('header span', { hasText: CODE });
    return (await chip.count()) ? (await chip.first().textContent()).trim() : null;
  });
  assert.match(hostCode, CODE);
  assert.equal(hostCode.replace(/\s/g, ''), viewerCode.replace(/\s/g, ''), 'the two verification codes differ');
  return hostCode;
}

// Where a point of the host's screen lies on the viewer's page, the picture fitted into the video element.
async function pagePoint(viewer, hostX, hostY, hostWidth, hostHeight) {
  const box = await viewer.page.locator('video').boundingBox();
  const scale = Math.min(box.width / hostWidth, box.height / hostHeight);
  const left = box.x + (box.width - hostWidth * scale) / 2;
  const top = box.y + (box.height - hostHeight * scale) / 2;
  return { x: left + hostX * scale, y: top + hostY * scale };
}

const KEY_A = 38;  // the X keycode of the A key (evdev 30 + 8)

// A key press and a click on the viewer, read back from the host's X server.
export async function inputReachesHost(host, viewer) {
  const target = { x: Math.round(host.width * 0.6), y: Math.round(host.height * 0.7) };
  const point = await pagePoint(viewer, target.x, target.y, host.width, host.height);
  const mouse = viewer.page.mouse;
  await mouse.move(point.x, point.y, { steps: 4 });
  const moved = await until('the host pointer to follow', async () => {
    const probe = await host.screen.probe();
    return Math.abs(probe.x - target.x) <= 3 && Math.abs(probe.y - target.y) <= 3 ? probe : null;
  });
  await mouse.down();
  await until('the button to go down at the host', async () => (await host.screen.probe()).buttons & 1);
  await mouse.up();
  await until('the button to come up at the host', async () => ((await host.screen.probe()).buttons & 1) === 0);
  await viewer.page.keyboard.down('a');
  await until('A to go down at the host', async () => (await host.screen.probe()).keys.includes(KEY_A));
  await viewer.page.keyboard.up('a');
  await until('A to come up at the host', async () => !(await host.screen.probe()).keys.includes(KEY_A));
  return moved;
}

export async function setControl(host, allowed) {
  const bar = host.page.getByTestId('host-bar');
  const name = allowed ? en.session.host.allowControl : en.session.host.denyControl;
  await bar.getByRole('button', { name }).click();
}

// With control withdrawn, the viewer's key and pointer reach nothing.
export async function inputStopped(host, viewer) {
  await viewer.page.getByText(en.session.viewer.viewOnly).waitFor({ timeout: 10000 });
  const before = await host.screen.probe();
  const point = await pagePoint(viewer, 100, 300, host.width, host.height);
  await viewer.page.mouse.move(point.x, point.y, { steps: 4 });
  await viewer.page.keyboard.down('a');
  await sleep(1500);
  const after = await host.screen.probe();
  await viewer.page.keyboard.up('a');
  assert.equal(after.keys.includes(KEY_A), false, 'a key reached the host after control was withdrawn');
  assert.deepEqual([after.x, after.y], [before.x, before.y], 'the pointer moved after control was withdrawn');
}

export async function endFromViewer(viewer) {
  await viewer.page.locator('header').getByRole('button', { name: en.session.viewer.end }).click();
}

export async function endFromHost(host) {
  await host.page.getByTestId('host-bar').getByRole('button', { name: en.session.host.end }).click();
}

// The viewer's end screen.
export async function viewerEnded(viewer, kind, timeout = 20000) {
  const end = en.session.end[kind];
  await viewer.page.getByText(end.title, { exact: true }).first().waitFor({ timeout });
  if (end.hint) await viewer.page.getByText(end.hint).first().waitFor({ timeout: 2000 });
}

// The host bar goes when the hosted session ends.
export async function hostEnded(host, timeout = 20000) {
  await host.page.getByTestId('host-bar').waitFor({ state: 'detached', timeout });
}

// The newest history entry, as the history file holds it, once it is written.
export async function historyEntry(program, expected) {
  const entry = await until(`${program.name}'s history entry`, async () => {
    const history = program.history();
    const entries = Array.isArray(history) ? history : history?.entries;
    return entries?.length ? entries.reduce((a, b) => (b.endedAtMs > a.endedAtMs ? b : a)) : null;
  }, 10000);
  for (const [key, value] of Object.entries(expected)) assert.equal(entry[key], value, `${program.name}'s history ${key}`);
  return entry;
}

// The program's log, until a line matches.
export async function logged(program, pattern, timeout = 15000) {
  return until(`${program.name} to log ${pattern}`, async () => pattern.test(program.logs()), timeout);
}

// The server handed out coturn: the viewer's session holds its TURN address and the host
// gathered a relayed address from it.
export async function turnHandedOut({ host, viewer }) {
  const snapshot = await session(viewer);
  const urls = (snapshot?.iceServers ?? []).flatMap((server) => server.urls);
  assert.ok(urls.some((url) => url.startsWith(`turn:${SERVICES_IP}:`)), `the viewer's ICE servers: ${JSON.stringify(urls)}`);
  await logged(host, new RegExp(`candidate gathering finished.*udp ${RELAY_IP.replaceAll('.', '\\.')}:\\d+`));
}

// The session runs through coturn: the viewer relay-only via the server, its selected pair's own
// end a relayed address (and the host's too when the host relays only).
export async function relayed({ host, viewer }, { hostRelayOnly }) {
  const snapshot = await session(viewer);
  assert.ok(snapshot?.relayOnly && snapshot.viaServer, `the viewer's session is not relay-only via the server: ${JSON.stringify({ relayOnly: snapshot?.relayOnly, viaServer: snapshot?.viaServer })}`);
  if (hostRelayOnly) await logged(host, /relay-only mode: local addresses are not offered/);
  const pair = await until('a selected pair on the viewer', () => selectedPair(viewer.page));
  assert.equal(pair.local, 'relay', `the viewer's selected pair: ${JSON.stringify(pair)}`);
  if (hostRelayOnly) assert.equal(pair.remote, 'relay', `the viewer's selected pair: ${JSON.stringify(pair)}`);
  return pair;
}

// Neither program wrote coturn's password to its log.
export function credentialNotLogged(world, programs) {
  for (const program of programs) {
    assert.equal(program.logs().includes(world.coturn.password), false, `${program.name}'s log holds the TURN password`);
  }
}
