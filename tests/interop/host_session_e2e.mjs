// End to end: the host session run (host_session_program, with its own Xvfb and a moving
// picture) against headless Chromium, over a LAN signalling connection between two network
// namespaces of this run. It checks the decoded screen, the verification code on both sides,
// a key press that reaches the X server only once control is granted, the encoder following a
// rate cap, and the end reason and history entry when either side ends.
// Usage (as root): node host_session_e2e.mjs <host_session_program binary>
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { browserLauncher } from './engines.mjs';
import { ip, removeNamespaces, waitForCarrier } from './namespaces.mjs';
import { PagePeer } from './page_peer.mjs';
import { PeerProcess } from './peer_process.mjs';
import { runChecks } from './run.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const programPath = process.argv[2];

const HOST_IP = '10.77.0.2';
const VIEWER_IP = '10.77.0.3';
const HOST_DEVICE = 'zs0';
const CAP_KBPS = 1000;
const KEY_A = 38;  // the X keycode of the A key (evdev 30 + 8)
const VERIFICATION_LABEL = 'ovindra-verification-code1';

const tag = `zhs${process.pid}`;
const ns = { host: `${tag}h`, viewer: `${tag}v` };
const scratch = mkdtempSync(join(tmpdir(), 'zelvora-hostsession-'));
const inHost = (...argv) => execFileSync('ip', ['netns', 'exec', ns.host, ...argv], { stdio: ['ignore', 'ignore', 'pipe'] });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function makeNetwork() {
  for (const name of Object.values(ns)) ip('netns', 'add', name);
  ip('-n', ns.host, 'link', 'add', HOST_DEVICE, 'type', 'veth', 'peer', 'name', 'zs1', 'netns', ns.viewer);
  ip('-n', ns.host, 'addr', 'add', `${HOST_IP}/24`, 'dev', HOST_DEVICE);
  ip('-n', ns.viewer, 'addr', 'add', `${VIEWER_IP}/24`, 'dev', 'zs1');
  for (const [name, device, gateway] of [[ns.host, HOST_DEVICE, VIEWER_IP], [ns.viewer, 'zs1', HOST_IP]]) {
    ip('-n', name, 'link', 'set', 'lo', 'up');
    ip('-n', name, 'link', 'set', device, 'up');
    // The browser gathers nothing without a default route.
    ip('-n', name, 'route', 'add', 'default', 'via', gateway);
  }
  waitForCarrier(ns.host, HOST_DEVICE);
  waitForCarrier(ns.viewer, 'zs1');
}

// The code a viewer shows, from the two texts it saw: the same digest as the host's.
function fingerprint(sdp) {
  for (const raw of sdp.split('\n')) {
    const line = raw.trim();
    if (!line.startsWith('a=fingerprint:')) continue;
    const rest = line.slice(14).trim();
    const space = rest.indexOf(' ');
    if (space < 0) continue;
    const value = rest.slice(space + 1).trim();
    if (!/^[0-9A-Fa-f:]+$/.test(value)) continue;
    return `${rest.slice(0, space).toLowerCase()} ${value.toUpperCase()}`;
  }
  return null;
}
function verificationCode(offer, answer) {
  const digest = createHash('sha256').update(`${VERIFICATION_LABEL}\n${fingerprint(offer)}\n${fingerprint(answer)}`).digest();
  const n = digest.readUInt32BE(0) % 1000000;
  const group = (value) => String(value).padStart(3, '0');
  return `${group(Math.floor(n / 1000))} ${group(n % 1000)}`;
}

// The page's peer, with the messages of the "input" channel.
class Viewer extends PagePeer {
  received(message) { return this.waitFor(async () => (await this.value('received')).includes(message), `the message ${message}`); }
  sendInput(object) { return this.call('send', JSON.stringify(object)); }
}

let host = null;
const processes = [];

async function keyDown() {
  const from = host.events.length;
  host.send({ cmd: 'key', keycode: KEY_A });
  return (await host.next((e) => e.event === 'key', { from, what: 'the key state' })).down;
}

// Hello, accept, offer and answer over a fresh LAN connection; the page decodes the screen.
async function openSession(page, name) {
  const port = host.events.find((e) => e.event === 'listening').port;
  const signal = new PeerProcess(['ip', 'netns', 'exec', ns.viewer, process.execPath, join(here, 'lan_signal.mjs'), HOST_IP, String(port)], 'LAN signal');
  processes.push(signal);
  const viewer = new Viewer(page, name);
  await viewer.make({ echo: false });
  const from = host.events.length;
  await signal.next((m) => m.type === 'connected', { what: 'the connection' });
  signal.send({ type: 'hello', protocol: 1, remoteId: '444555666', name: 'viewer', targetId: '111222333', appVersion: '0.2.0' });
  await signal.next((m) => m.type === 'accept', { what: 'accept' });
  const accepted = await host.next((e) => e.event === 'accepted', { from, what: 'the acceptance' });
  const offer = await signal.next((m) => m.type === 'offer', { what: 'the offer' });
  const answer = await viewer.call('answer', offer.sdp);
  signal.send({ type: 'answer', sdp: answer });
  const decodedAt = await viewer.waitFor('decodedAt', 'the first decoded frame', 20000);
  return { signal, viewer, offer: offer.sdp, answer, session: accepted.session, acceptedAt: accepted.at, decodedAt, from };
}

async function endedEvent(from) {
  return host.next((e) => e.event === 'ended', { from, what: 'the end of the session', timeout: 20000 });
}

// The encoder's target (and output) in the host's statistics while a cap holds and after it lifts.
async function followCap() {
  const stats = () => host.events.filter((e) => e.event === 'stats').map((e) => ({ at: e.at, ...e.payload }));
  await sleep(8000);
  const before = stats().at(-1);
  const capAt = Date.now();
  inHost('tc', 'qdisc', 'add', 'dev', HOST_DEVICE, 'root', 'tbf', 'rate', `${CAP_KBPS}kbit`, 'burst', '32kbit', 'latency', '400ms');
  const down = await host.next((e) => e.event === 'stats' && e.at > capAt && e.payload.targetKbps <= CAP_KBPS,
    { from: host.events.length, what: `a target at or below ${CAP_KBPS} kbit/s`, timeout: 15000 });
  await sleep(8000);
  const capped = stats().filter((s) => s.at > capAt + 4000);
  const liftAt = Date.now();
  inHost('tc', 'qdisc', 'del', 'dev', HOST_DEVICE, 'root');
  const up = await host.next((e) => e.event === 'stats' && e.at > liftAt && e.payload.targetKbps >= 2 * CAP_KBPS,
    { from: host.events.length, what: `a target of ${2 * CAP_KBPS} kbit/s again`, timeout: 40000 });
  await sleep(4000);
  const after = stats().at(-1);
  const mean = (list, key) => Math.round(list.reduce((sum, s) => sum + s[key], 0) / Math.max(list.length, 1));
  return `rate cap ${CAP_KBPS} kbit/s: target ${before.targetKbps} kbit/s (output ${before.bitrateKbps}) before; ` +
    `at or below the cap ${((down.at - capAt) / 1000).toFixed(1)} s after it was set; under it target ${mean(capped, 'targetKbps')}, ` +
    `output ${mean(capped, 'bitrateKbps')} kbit/s; back to ${up.payload.targetKbps} kbit/s ${((up.at - liftAt) / 1000).toFixed(1)} s after it lifted, ` +
    `${after.targetKbps} kbit/s (output ${after.bitrateKbps}) 4 s later`;
}

const figures = [];
let browser = null;

async function main() {
  makeNetwork();
  const logs = join(scratch, 'logs');
  mkdirSync(logs);
  process.env.OVINDRA_FORCE_SOFTWARE_ENCODER = '1';
  // setsid: the program and its X server form one process group, ended together.
  host = new PeerProcess(['ip', 'netns', 'exec', ns.host, 'setsid', programPath, '--listen', HOST_IP, '--log-dir', logs], 'host');
  host.logs = () => readdirSync(logs).map((file) => readFileSync(join(logs, file), 'utf8')).join('');
  await host.next((e) => e.event === 'listening', { what: 'the listener', timeout: 20000 });

  browser = await chromium.launch({
    executablePath: browserLauncher(ns.viewer, scratch),
    headless: true,
    args: [...(process.geteuid() === 0 ? ['--no-sandbox'] : []), '--disable-features=WebRtcHideLocalIpsWithMdns',
           '--autoplay-policy=no-user-gesture-required'],
  });
  const page = await browser.newPage();
  await page.setContent(readFileSync(join(here, 'viewer.html'), 'utf8'));

  // The first session: the screen, the code, the input, the cap; the person at the host ends it.
  const first = await openSession(page, 'first');
  figures.push(`acceptance to the first decoded frame: ${(first.decodedAt - first.acceptedAt).toFixed(0)} ms`);
  const decoded = await first.viewer.call('framesDecoded');
  await sleep(2000);
  assert.ok(await first.viewer.call('framesDecoded') > decoded + 20, 'the screen does not move at the viewer');
  const changed = await host.next((e) => e.event === 'changed' && e.snapshot.verificationCode, { from: first.from, what: 'the verification code' });
  assert.equal(changed.snapshot.verificationCode, verificationCode(first.offer, first.answer));
  await host.next((e) => e.event === 'changed' && e.snapshot.phase === 'active', { from: first.from, what: 'the active phase' });
  figures.push(`verification code ${changed.snapshot.verificationCode} on both sides`);

  await first.viewer.received('{"t":"control","allowed":false}');
  await first.viewer.sendInput({ t: 'key', code: 'KeyA', down: true });
  await sleep(1000);
  assert.equal(await keyDown(), false, 'a key press went through before control was granted');
  await first.viewer.sendInput({ t: 'key', code: 'KeyA', down: false });
  host.send({ cmd: 'control', allowed: true });
  await first.viewer.received('{"t":"control","allowed":true}');
  await first.viewer.sendInput({ t: 'key', code: 'KeyA', down: true });
  await first.viewer.waitFor(keyDown, 'the key press at the X server', 5000);
  await first.viewer.sendInput({ t: 'key', code: 'KeyA', down: false });
  await first.viewer.waitFor(async () => !(await keyDown()), 'the key release at the X server', 5000);

  figures.push(await followCap());

  const endFrom = host.events.length;
  host.send({ cmd: 'end' });
  await first.signal.next((m) => m.type === 'bye', { what: 'bye' }).then((bye) => assert.equal(bye.reason, 'ended'));
  const firstEnd = await endedEvent(endFrom);
  assert.deepEqual(firstEnd.reason, { kind: 'localEnded' });
  assert.equal(firstEnd.history.length, 1);

  // The second session: the viewer ends it.
  const second = await openSession(page, 'second');
  const byeFrom = host.events.length;
  second.signal.send({ type: 'bye', reason: 'ended' });
  const secondEnd = await endedEvent(byeFrom);
  assert.deepEqual(secondEnd.reason, { kind: 'remoteEnded' });
  assert.equal(secondEnd.history.length, 2);
  assert.equal(second.signal.events.some((m) => m.type === 'bye'), false, 'the host answered a bye with a bye');
  const log = host.logs();
  assert.match(log, /viewer connected; screen capture started/);
  assert.match(log, /screen capture stopped/);
  assert.doesNotMatch(log, /ERROR/);
}

function cleanup() {
  for (const child of processes) child.end();
  if (host) {
    try { process.kill(-host.child.pid, 'SIGKILL'); } catch { /* already gone */ }
  }
  browser?.close().catch(() => {});
  removeNamespaces(Object.values(ns));
  rmSync(scratch, { recursive: true, force: true });
}

await runChecks({
  name: 'host session end to end',
  limitMs: 170000,
  main: async () => {
    await main();
    host.child.stdin.end();
    await Promise.race([new Promise((resolve) => host.child.on('exit', resolve)), sleep(5000)]);
    for (const line of figures) console.log(`host session: ${line}`);
  },
  cleanup,
  onFailure: () => {
    for (const line of figures) console.log(`host session: ${line}`);
    if (!host) return;
    console.error(host.stderr.split('\n').filter((l) => !l.startsWith('[libx264')).join('\n').slice(-3000));
    if (host.logs) console.error(host.logs().split('\n').slice(-60).join('\n'));
    const series = host.events.filter((e) => e.event === 'stats').map((e) => e.payload);
    console.error(`statistics (target/output/estimate kbit/s): ${series.map((p) => `${p.targetKbps}/${p.bitrateKbps}/${p.estimateKbps}`).join(' ')}`);
  },
});
