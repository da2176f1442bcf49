// End to end: the host peer (rtc_host_peer) against headless Chromium or Qt WebEngine, with
// real coturn (UDP, TCP and TLS), in network namespaces of this run: the host behind a NAT, the
// viewer and the TURN server outside it. A Chromium-to-Chromium call over the same namespaces
// is the reference for the connect times.
// Usage (as root): node host_peer_e2e.mjs <rtc_host_peer binary> [--webengine <rtc_webengine_page binary>]
import { chromium } from 'playwright-core';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { WebEnginePage, browserLauncher } from './engines.mjs';
import { ip, removeNamespaces, waitForCarrier } from './namespaces.mjs';
import { PagePeer, within } from './page_peer.mjs';
import { PeerProcess } from './peer_process.mjs';
import { runChecks } from './run.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const hostPeerPath = process.argv[2];
const webenginePath = process.argv[3] === '--webengine' ? process.argv[4] : null;
const engine = webenginePath ? 'Qt WebEngine' : 'Chromium';

// Addresses outside the NAT come from 192.0.0.0/24, which the host counts as public.
const HOST_IP = '10.66.0.2';
const NAT_INSIDE = '10.66.0.1';
const NAT_OUTSIDE = '192.0.0.2';
const TURN_IP = '192.0.0.1';
const RELAY_IP = '192.0.0.4';
const VIEWER_IP = '192.0.0.3';
const TURN_USER = 'alice';
const TURN_PASSWORD = 'turn-test-password';

const tag = `zhp${process.pid}`;
const ns = { host: `${tag}h`, nat: `${tag}n`, world: `${tag}w` };
const scratch = mkdtempSync(join(tmpdir(), 'zelvora-hostpeer-'));
const inside = (namespace, ...argv) => execFileSync('ip', ['netns', 'exec', namespace, ...argv], { stdio: ['pipe', 'ignore', 'pipe'] });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function makeNetwork() {
  for (const name of Object.values(ns)) ip('netns', 'add', name);
  ip('-n', ns.host, 'link', 'add', 'zh0', 'type', 'veth', 'peer', 'name', 'zh1', 'netns', ns.nat);
  ip('-n', ns.nat, 'link', 'add', 'zw0', 'type', 'veth', 'peer', 'name', 'zw1', 'netns', ns.world);
  ip('-n', ns.host, 'addr', 'add', `${HOST_IP}/24`, 'dev', 'zh0');
  ip('-n', ns.nat, 'addr', 'add', `${NAT_INSIDE}/24`, 'dev', 'zh1');
  ip('-n', ns.nat, 'addr', 'add', `${NAT_OUTSIDE}/24`, 'dev', 'zw0');
  for (const address of [TURN_IP, VIEWER_IP, RELAY_IP]) ip('-n', ns.world, 'addr', 'add', `${address}/24`, 'dev', 'zw1');
  for (const [name, devices] of [[ns.host, ['zh0']], [ns.nat, ['zh1', 'zw0']], [ns.world, ['zw1']]]) {
    ip('-n', name, 'link', 'set', 'lo', 'up');
    for (const device of devices) ip('-n', name, 'link', 'set', device, 'up');
  }
  ip('-n', ns.host, 'route', 'add', 'default', 'via', NAT_INSIDE);
  // The browsers gather nothing without a default route.
  ip('-n', ns.world, 'route', 'add', 'default', 'via', NAT_OUTSIDE);
  inside(ns.nat, 'sysctl', '-q', '-w', 'net.ipv4.ip_forward=1');
  execFileSync('ip', ['netns', 'exec', ns.nat, 'nft', '-f', '-'],
    { input: 'table ip nat {\n chain post {\n  type nat hook postrouting priority 100;\n  oifname "zw0" masquerade\n }\n}\n' });
  waitForCarrier(ns.host, 'zh0');
  waitForCarrier(ns.world, 'zw1');
}

const removeNetwork = () => removeNamespaces(Object.values(ns));

// coturn outside the NAT: listening on TURN_IP, relaying from RELAY_IP, TLS with a certificate
// for TURN_IP that is its own authority (the host trusts it through SSL_CERT_FILE).
let coturn = null;
async function startCoturn() {
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', join(scratch, 'turn-key.pem'), '-out', join(scratch, 'turn.pem'), '-days', '1', '-subj', '/CN=turn',
    '-addext', `subjectAltName=IP:${TURN_IP}`], { stdio: 'ignore' });
  coturn = spawn('ip', ['netns', 'exec', ns.world, '/usr/bin/turnserver', '-n', '--no-cli', '--listening-ip', TURN_IP,
    '--relay-ip', RELAY_IP, '--listening-port', '3478', '--tls-listening-port', '5349', '--no-dtls',
    '--cert', join(scratch, 'turn.pem'), '--pkey', join(scratch, 'turn-key.pem'), '--realm', 'zelvora.test',
    '--min-port', '50000', '--max-port', '50999', '--fingerprint', '--no-multicast-peers', '--lt-cred-mech',
    '--user', `${TURN_USER}:${TURN_PASSWORD}`, '--userdb', join(scratch, 'turndb'), '--pidfile', join(scratch, 'turn.pid'),
    '--log-file', join(scratch, 'turn.log'), '--simple-log', '--no-stdout-log'], { stdio: 'ignore' });
  for (let tries = 0; ; ++tries) {
    try {
      inside(ns.world, 'bash', '-c', `exec 3<>/dev/tcp/${TURN_IP}/3478 && exec 4<>/dev/tcp/${TURN_IP}/5349`);
      return;
    } catch {
      if (tries === 100) throw new Error('coturn did not start');
      await sleep(50);
    }
  }
}

const hostIceServers = [
  { urls: [`stun:${TURN_IP}:3478`] },
  { urls: [`turn:${TURN_IP}:3478`, `turn:${TURN_IP}:3478?transport=tcp`, `turns:${TURN_IP}:5349`], username: TURN_USER, credential: TURN_PASSWORD },
];
const pageIceServers = [{ urls: [`turn:${TURN_IP}:3478`], username: TURN_USER, credential: TURN_PASSWORD }];

// A page's answer, or a failure that names what did not come back.
const ufragOf = (sdp) => /a=ice-ufrag:(\S+)/.exec(sdp)?.[1];

// Trickles candidates both ways until stopped: the host's events go to the page once the page
// holds the offer of their ufrag; the page's go to the host as candidate commands.
function trickle(host, viewer, state) {
  let seen = 0;
  const waiting = [];
  let stopped = false;
  const pump = async () => {
    while (!stopped) {
      for (; seen < host.events.length; ++seen) if (host.events[seen].event === 'candidate') waiting.push(host.events[seen]);
      for (let i = 0; i < waiting.length;) {
        const c = waiting[i];
        if (c.ufrag !== state.ufrag) { ++i; continue; }
        waiting.splice(i, 1);
        await viewer.call('addCandidate', { candidate: c.candidate, sdpMid: c.mid, usernameFragment: c.ufrag });
      }
      for (const c of await viewer.call('takeCandidates')) host.send({ cmd: 'candidate', candidate: c.candidate });
      await sleep(10);
    }
  };
  const running = pump();
  return async () => { stopped = true; await running; };
}

// Between two page peers, for the reference call.
function trickleBetween(a, b) {
  let stopped = false;
  const pump = async () => {
    while (!stopped) {
      for (const c of await a.call('takeCandidates')) await b.call('addCandidate', c);
      for (const c of await b.call('takeCandidates')) await a.call('addCandidate', c);
      await sleep(10);
    }
  };
  const running = pump();
  return async () => { stopped = true; await running; };
}

let runs = 0;
const hosts = [];
function startHost({ relayOnly }) {
  const logs = join(scratch, `logs-${++runs}`);
  mkdirSync(logs);
  const argv = ['ip', 'netns', 'exec', ns.host, 'env', `SSL_CERT_FILE=${join(scratch, 'turn.pem')}`, hostPeerPath,
    '--address', HOST_IP, '--log-dir', logs];
  if (relayOnly) argv.push('--relay-only');
  const host = new PeerProcess(argv, 'host peer');
  host.logs = () => readdirSync(logs).map((file) => readFileSync(join(logs, file), 'utf8')).join('');
  hosts.push(host);
  return host;
}

async function answerOffer(host, viewer, state, from = 0) {
  const offer = await host.next((e) => e.event === 'offer', { from, what: 'offer' });
  const answer = await viewer.call('answer', offer.sdp);
  state.ufrag = ufragOf(offer.sdp);
  assert.doesNotMatch(answer, /a=candidate:/);
  host.send({ cmd: 'answer', sdp: answer });
  return offer;
}

async function checkEchoes(host, prefix, count) {
  const from = host.events.length;
  const texts = Array.from({ length: count }, (_, i) => `${prefix}${i}`);
  host.send({ cmd: 'send', texts });
  await host.next(() => host.messages(from).length >= count, { from, timeout: 20000, what: 'echoes' });
  assert.deepEqual(host.messages(from), texts, 'echoes out of order');
}

// Our host peer and the viewer: offer to "input" open at the host, offer to the first frame the
// viewer decoded.
async function hostSession(viewer, { relayOnly = false, gather = false }) {
  await viewer.make({ relay: relayOnly, iceServers: relayOnly ? pageIceServers : [] });
  const host = startHost({ relayOnly });
  const state = {};
  const stop = trickle(host, viewer, state);
  if (gather) host.send({ cmd: 'gather', ice_servers: hostIceServers });
  const offer = await answerOffer(host, viewer, state);
  const open = await host.next((e) => e.event === 'open', { what: 'input channel open', timeout: 20000 });
  const decodedAt = await viewer.waitFor('decodedAt', 'the first decoded frame', 20000);
  return { host, state, stop, offer, openMs: open.at - offer.at, decodedMs: decodedAt - offer.at };
}

async function referenceSession(offerer, answerer, { relayOnly = false }) {
  const options = { relay: relayOnly, iceServers: relayOnly ? pageIceServers : [] };
  await offerer.make(options);
  await answerer.make(options);
  const stop = trickleBetween(offerer, answerer);
  const offer = await offerer.call('offer');
  await offerer.call('accept', await answerer.call('answer', offer));
  const openAt = await offerer.waitFor('openAt', 'the reference channel', 20000);
  const decodedAt = await answerer.waitFor('decodedAt', 'the reference frame', 20000);
  const offerAt = await offerer.value('offerAt');
  await stop();
  return { openMs: openAt - offerAt, decodedMs: decodedAt - offerAt };
}

async function endHost(host, stop) {
  await stop();
  host.send({ cmd: 'close' });
  host.child.stdin.end();
  await Promise.race([new Promise((resolve) => host.child.on('exit', resolve)), sleep(5000)]);
  host.end();
}

const figures = [];

// (a) LAN: host candidates only; then junk at line rate on the host's socket while it runs.
async function lan(viewer, reference) {
  const session = await hostSession(viewer('lan'), {});
  const { host, offer } = session;
  const offered = offer.sdp.split('\r\n').filter((line) => line.startsWith('a=candidate:'));
  assert.equal(offered.length, 1);
  assert.match(offered[0], / typ host/);
  assert.equal(host.events.some((e) => e.event === 'candidate'), false, 'the LAN session trickled a candidate');
  await checkEchoes(host, 'a', 100);
  const ref = await referenceSession(reference.offerer('lan'), reference.answerer('lan'), {});
  figures.push(`LAN: offer to input open ${session.openMs.toFixed(1)} ms (Chromium to Chromium ${ref.openMs.toFixed(1)} ms), ` +
               `offer to first decoded frame ${session.decodedMs.toFixed(1)} ms (${ref.decodedMs.toFixed(1)} ms)`);

  const port = Number(offered[0].split(' ')[5]);
  const from = host.events.length;
  const floodStart = performance.now();
  const flooder = spawn('ip', ['netns', 'exec', ns.world, process.execPath, join(here, 'flood.mjs'), HOST_IP, String(port), '3000'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  let floodReport = '';
  flooder.stdout.on('data', (chunk) => { floodReport += chunk; });
  await new Promise((resolve) => flooder.on('exit', resolve));
  const floodMs = performance.now() - floodStart;
  const during = host.events.slice(from).filter((e) => e.event === 'stats' && e.seenAt <= floodStart + floodMs);
  const sent = JSON.parse(floodReport || '{"sent":0}').sent;
  figures.push(`flood: ${sent} junk datagrams in ${floodMs.toFixed(0)} ms; ${during.length} statistics ticks meanwhile`);
  assert.ok(during.length >= Math.floor(floodMs / 1000) - 1, `the host's timer stalled under the flood (${during.length} ticks)`);
  assert.equal(host.child.exitCode, null, 'the host peer ended under the flood');
  await checkEchoes(host, 'f', 20);
  await endHost(host, session.stop);
}

// (b) and (d): STUN and TURN through the NAT, trickled; then ICE restarts keeping and renewing relays.
async function server(viewer) {
  const session = await hostSession(viewer('server'), { gather: true });
  const { host, state } = session;
  await host.next((e) => e.event === 'candidates_done', { what: 'the end of gathering', timeout: 12000 });
  const kinds = host.events.filter((e) => e.event === 'candidate').map((e) => e.kind);
  assert.ok(kinds.includes('srflx'), `no server-reflexive candidate (${kinds})`);
  assert.equal(kinds.filter((k) => k === 'relay').length, 2, `one UDP and one stream relay expected (${kinds})`);
  const keep = host.events.length;
  host.send({ cmd: 'restart', new_relays: false });
  await answerOffer(host, viewer('server'), state, keep);
  await host.next((e) => e.event === 'reconnected', { from: keep, what: 'reconnected after the restart' });
  await host.next((e) => e.event === 'candidates_done', { from: keep, what: 'candidates done after the restart' });
  assert.equal(host.events.slice(keep).some((e) => e.event === 'candidate'), false, 'a restart keeping its relays gathered again');

  const renew = host.events.length;
  host.send({ cmd: 'restart', new_relays: true });
  await answerOffer(host, viewer('server'), state, renew);
  await host.next((e) => e.event === 'reconnected', { from: renew, what: 'reconnected after the restart with new relays' });
  await host.next((e) => e.event === 'candidate' && e.kind === 'relay', { from: renew, what: 'a new relay', timeout: 12000 });
  await checkEchoes(host, 'r', 10);
  await endHost(host, session.stop);
  // The log is complete once the program has ended.
  const relayLines = host.logs().split('\n').filter((line) => /TURN relay|TURN connection/.test(line));
  assert.ok(relayLines.some((line) => /TURN relay ready.*transport=udp/.test(line)), 'no UDP relay in the log');
  assert.ok(relayLines.some((line) => /extra TURN relay released/.test(line)), 'the second stream relay was kept');
  figures.push(`TURN log of the session and its restarts:\n    ${relayLines.map((l) => l.replace(/^\S+ /, '')).join('\n    ')}`);
}

// (c) relay-only on both sides: relay to relay through coturn.
async function relayOnly(viewer, reference) {
  const session = await hostSession(viewer('relay'), { relayOnly: true, gather: true });
  const { host, offer } = session;
  assert.doesNotMatch(offer.sdp, /a=candidate:/);
  assert.equal(host.events.some((e) => e.event === 'candidate' && e.kind !== 'relay'), false);
  const pair = await viewer('relay').call('selectedPair');
  assert.deepEqual(pair, { local: 'relay', remote: 'relay' });
  const stats = await host.next((e) => e.event === 'stats' && e.path.startsWith('relay '), { what: 'a relayed path' });
  assert.match(stats.path, /^relay 192\.0\.0\.4:\d+ → relay 192\.0\.0\.4:\d+$/);
  assert.equal(stats.relay, true);
  const ref = await referenceSession(reference.offerer('relay'), reference.answerer('relay'), { relayOnly: true });
  figures.push(`relay-only: offer to input open ${session.openMs.toFixed(1)} ms (Chromium to Chromium ${ref.openMs.toFixed(1)} ms), ` +
               `offer to first decoded frame ${session.decodedMs.toFixed(1)} ms (${ref.decodedMs.toFixed(1)} ms)`);
  await endHost(host, session.stop);
}

const browsers = [];
let webengine = null;

async function chromiumPage(namespace) {
  const browser = await chromium.launch({
    executablePath: browserLauncher(namespace, scratch),
    headless: true,
    // The reference's host candidates are plain addresses; the viewer learns ours from our checks anyway.
    args: [...(process.geteuid() === 0 ? ['--no-sandbox'] : []), '--disable-features=WebRtcHideLocalIpsWithMdns',
           '--autoplay-policy=no-user-gesture-required'],
  });
  browsers.push(browser);
  const page = await browser.newPage();
  await page.setContent(readFileSync(join(here, 'viewer.html'), 'utf8'));
  return page;
}

async function main() {
  makeNetwork();
  await startCoturn();
  const hostSide = await chromiumPage(ns.host);
  const worldSide = await chromiumPage(ns.world);
  let viewerPage = worldSide;
  if (webenginePath) {
    webengine = new WebEnginePage({ ns: ns.world, binary: webenginePath, page: join(here, 'viewer.html') });
    await within(webengine.ready, 'its loading', 30000);
    viewerPage = webengine;
  }
  const viewer = (name) => new PagePeer(viewerPage, name);
  const reference = { offerer: (name) => new PagePeer(hostSide, `ref-${name}`), answerer: (name) => new PagePeer(worldSide, `ref-${name}`) };
  await lan(viewer, reference);
  await server(viewer);
  await relayOnly(viewer, reference);
  for (const line of figures) console.log(`${engine}: ${line}`);
}

function cleanup() {
  for (const host of hosts) host.end();
  for (const browser of browsers) browser.close().catch(() => {});
  webengine?.kill();
  coturn?.kill('SIGKILL');
  removeNetwork();
  rmSync(scratch, { recursive: true, force: true });
}

await runChecks({
  name: `${engine} host peer end to end`,
  limitMs: 170000,
  main,
  cleanup,
  onFailure: () => {
    for (const host of hosts) console.error(host.stderr.split('\n').filter((l) => !l.startsWith('[libx264')).join('\n').slice(-3000));
  },
});
