// Headless Chromium (or Qt WebEngine) answering the program's WebRTC stack across two network
// namespaces.
// Usage (as root): node chromium_interop.mjs <rtc_stack_peer binary> [--webengine <rtc_webengine_page binary>]
// Exits 0 when every check passed; prints the connect times.
import { chromium } from 'playwright-core';
import { WebEnginePage, browserLauncher } from './engines.mjs';
import { PeerProcess } from './peer_process.mjs';
import { runChecks } from './run.mjs';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';

const here = dirname(fileURLToPath(import.meta.url));
const stackPeerPath = process.argv[2];
const webenginePath = process.argv[3] === '--webengine' ? process.argv[4] : null;
const engine = webenginePath ? 'Qt WebEngine' : 'Chromium';
const MESSAGES = 1000;
const HOST_IP = '192.0.2.1';
const VIEWER_IP = '192.0.2.2';

const tag = `zvrtc${process.pid}`;
const hostNs = `${tag}h`;
const viewerNs = `${tag}v`;
const scratch = mkdtempSync(join(tmpdir(), 'zelvora-interop-'));

const ip = (...args) => execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });

function makeNetwork() {
  ip('netns', 'add', hostNs);
  ip('netns', 'add', viewerNs);
  ip('-n', hostNs, 'link', 'add', 'zv0', 'type', 'veth', 'peer', 'name', 'zv1', 'netns', viewerNs);
  ip('-n', hostNs, 'addr', 'add', `${HOST_IP}/24`, 'dev', 'zv0');
  ip('-n', viewerNs, 'addr', 'add', `${VIEWER_IP}/24`, 'dev', 'zv1');
  for (const [ns, dev] of [[hostNs, 'zv0'], [viewerNs, 'zv1']]) {
    ip('-n', ns, 'link', 'set', 'lo', 'up');
    ip('-n', ns, 'link', 'set', dev, 'up');
  }
  // Without a default route the browser gathers nothing.
  ip('-n', viewerNs, 'route', 'add', 'default', 'via', HOST_IP);
  // A browser that starts before the veth carrier is up can find no network and never check.
  for (const [ns, dev] of [[hostNs, 'zv0'], [viewerNs, 'zv1']]) {
    for (let tries = 0; !execFileSync('ip', ['-n', ns, '-o', 'link', 'show', 'dev', dev]).toString().includes('LOWER_UP'); ++tries) {
      if (tries === 100) throw new Error(`${dev} in ${ns} has no carrier`);
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 20);
    }
  }
}

function removeNetwork() {
  for (const ns of [hostNs, viewerNs]) {
    try { ip('netns', 'del', ns); } catch { /* never made */ }
  }
}

// The stack in the host namespace, as JSON lines both ways.
class StackPeer extends PeerProcess {
  constructor() {
    super(['ip', 'netns', 'exec', hostNs, stackPeerPath, HOST_IP], 'stack');
    peers.push(this);
  }
}

async function connect(stack, page) {
  const offer = await stack.next((e) => e.event === 'offer', { what: 'offer' });
  // From the offer reaching the browser, as in the browser-only figure.
  const start = performance.now();
  const answer = await page.evaluate((sdp) => window.answerer.answer(sdp), offer.sdp);
  assert.doesNotMatch(answer, /a=candidate:/);
  stack.send({ cmd: 'answer', sdp: answer });
  const open = await stack.next((e) => e.event === 'open', { what: 'channel open' });
  assert.equal(open.label, 'input');
  return open.seenAt - start;
}

async function checkMessages(stack, page, prefix, count) {
  const from = stack.events.length;
  const before = await page.evaluate(() => window.answerer.received.length);
  const texts = Array.from({ length: count }, (_, i) => `${prefix}${i}`);
  stack.send({ cmd: 'send', texts });
  await page.waitForFunction((n) => window.answerer.received.length >= n, before + count, { timeout: 20000 });
  assert.deepEqual(await page.evaluate((n) => window.answerer.received.slice(n), before), texts, 'browser received out of order');
  await stack.next(() => stack.messages(from).length >= count, { from, timeout: 20000, what: 'echoes' });
  assert.deepEqual(stack.messages(from), texts, 'stack received out of order');
}

const peers = [];
let browser = null;
let webengine = null;

async function openPage() {
  if (webenginePath) {
    webengine = new WebEnginePage({ ns: viewerNs, binary: webenginePath, page: join(here, 'answerer.html') });
    await webengine.ready;
    return webengine;
  }
  browser = await chromium.launch({
    executablePath: browserLauncher(viewerNs, scratch),
    headless: true,
    args: process.geteuid() === 0 ? ['--no-sandbox'] : [],
  });
  const page = await browser.newPage();
  await page.setContent(readFileSync(join(here, 'answerer.html'), 'utf8'));
  return page;
}

// The stack must end the handshake when the browser's certificate is not the answer's.
async function refusesAWrongFingerprint(page) {
  const stack = new StackPeer();
  const offer = await stack.next((e) => e.event === 'offer', { what: 'offer' });
  const answer = await page.evaluate(async (sdp) => {
    window.impostor = window.makeAnswerer();
    return window.impostor.answer(sdp);
  }, offer.sdp);
  const forged = answer.replace(/^(a=fingerprint:sha-256 )(..)/m, (_, head, first) => head + (first === '00' ? '01' : '00'));
  assert.notEqual(forged, answer);
  stack.send({ cmd: 'answer', sdp: forged });
  await page.waitForFunction(() => window.impostor.connectionState() === 'failed', null, { timeout: 15000 });
  assert.equal(stack.events.some((e) => e.event === 'open'), false, 'a channel opened despite the wrong fingerprint');
  stack.end();
}

async function main() {
  makeNetwork();
  const stack = new StackPeer();
  const page = await openPage();
  try {

    const ourConnectMs = await connect(stack, page);
    const pair = await stack.next((e) => e.event === 'pair', { what: 'selected pair' });
    // The answer carried no candidate, so the browser's address was learned from its checks.
    assert.match(pair.remote, new RegExp(`^${VIEWER_IP.replaceAll('.', '\\.')}:`));
    await checkMessages(stack, page, 'm', MESSAGES);

    const restartFrom = stack.events.length;
    stack.send({ cmd: 'restart' });
    const restartOffer = await stack.next((e) => e.event === 'offer', { from: restartFrom, what: 'restart offer' });
    const restartAnswer = await page.evaluate((sdp) => window.answerer.answer(sdp), restartOffer.sdp);
    stack.send({ cmd: 'answer', sdp: restartAnswer });
    const checking = await stack.next((e) => e.event === 'ice' && e.state === 'checking', { from: restartFrom, what: 'checking after the restart' });
    const checkingAt = stack.events.indexOf(checking);
    // One pair and nothing left to check: the agent may go straight to completed.
    await stack.next((e) => e.event === 'ice' && ['connected', 'completed'].includes(e.state), { from: checkingAt, what: 'connected after the restart' });
    await checkMessages(stack, page, 'r', 10);

    const selfConnectMs = await page.evaluate(() => window.selfConnectTime());

    stack.send({ cmd: 'close' });
    await page.waitForFunction(() => window.answerer.channelClosed, null, { timeout: 10000 });

    await refusesAWrongFingerprint(page);

    console.log(`connect time, offer to channel open: stack to ${engine} ${ourConnectMs.toFixed(1)} ms, ${engine} to ${engine} ${selfConnectMs.toFixed(1)} ms`);
  } finally {
    await (webengine ?? browser).close();
  }
}

function cleanup() {
  for (const peer of peers) peer.end();
  browser?.close().catch(() => {});
  webengine?.kill();
  removeNetwork();
  rmSync(scratch, { recursive: true, force: true });
}

await runChecks({ name: `${engine} interop`, limitMs: 90000, main, cleanup });
