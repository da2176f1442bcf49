// Glass to glass: the host's display shows the time as a row of blocks, painted 60 times a
// second; the viewer's display is grabbed a thousand times a second and the row read back;
// latency = the time shown − the time painted, on this machine's monotonic clock. Zelvora (Qt
// WebEngine as the viewer) and, in the same run, the two references: TigerVNC (its scraping server
// on the host's display, its viewer full screen on the viewer's) and a Chromium-to-Chromium call
// of the same size, rate and bitrate. Every run is between two network namespaces, on one LAN
// segment; Zelvora also through TURN (by ID through the rendezvous double on a routed network,
// the viewer relaying through coturn only), and the Chromium call relayed through the same coturn.
// Beside each: the new pictures the viewer's screen showed a second, and the processor time its
// program (with the engine's processes) and its X server used while measuring.
// Usage (as root): node glass_to_glass.mjs <build folder> [--seconds S] [--only 1080p60|720p30]
//   [--roads lan,turn]
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Coturn } from '../../tests/e2e/harness/coturn.mjs';
import { Network } from '../../tests/e2e/harness/network.mjs';
import { Program, startXvfb, endGroup } from '../../tests/e2e/harness/program.mjs';
import { Screen } from '../../tests/e2e/harness/screen.mjs';
import { Services } from '../../tests/e2e/harness/services.mjs';
import { chromium } from '../../tests/e2e/harness/engine.mjs';
import { coresDuring } from '../../tests/e2e/harness/cpu.mjs';
import { keepPeerConnections, inboundVideo, stagesBetween } from '../../tests/e2e/harness/viewer_stats.mjs';
import * as step from '../../tests/e2e/main_road/steps.mjs';
import { en } from '../../tests/e2e/main_road/texts.mjs';

const args = process.argv.slice(2);
// Absolute: the programs' data folders are found only from absolute XDG paths.
const build = resolve(args[0]);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const seconds = Number(option('--seconds', 20));
const only = option('--only', null);
const onRoads = option('--roads', 'lan,turn').split(',');
const tool = join(build, 'tests', 'e2e', 'screen', 'zelvora-e2e-screen');
const output = join(build, 'bench', 'glass_to_glass', 'output');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const WARM_UP_MS = 4000;

const configs = [
  { name: '1080p60', width: 1920, height: 1080, fps: 60 },
  { name: '720p30', width: 1280, height: 720, fps: 30 },
].filter((config) => !only || config.name === only);

// The LAN: one segment, Zelvora by address. Through TURN: two segments behind a router with
// coturn (and for Zelvora the rendezvous double), the viewer's end on relays only.
const roads = {
  lan: { network: 'lan', title: 'on the LAN' },
  turn: { network: 'routed', title: 'through TURN' },
};

// One measurement on a fresh network: `run` sets up its two ends and returns what it learnt.
// A folder for secrets (coturn's password) lives as long as the measurement.
async function onNetwork(road, what, run) {
  const network = new Network(roads[road].network, ['host', 'viewer']);
  const secrets = mkdtempSync(join(tmpdir(), 'zelvora-g2g-'));
  const cleanups = [() => rmSync(secrets, { recursive: true, force: true })];
  try {
    return await run(network, (cleanup) => cleanups.push(cleanup), secrets);
  } catch (error) {
    console.error(`${what}: ${error.stack ?? error}`);
    return null;
  } finally {
    for (const cleanup of cleanups.reverse()) await Promise.resolve(cleanup()).catch(() => {});
    network.remove();
  }
}

// Through TURN the server hands out coturn, and the viewer's page relays only.
async function zelvora(config, road) {
  return onNetwork(road, `Zelvora ${config.name} ${roads[road].title}`, async (network, later, secrets) => {
    const scratch = join(output, `zelvora-${road}-${config.name}`);
    rmSync(scratch, { recursive: true, force: true });
    let services = null;
    if (road === 'turn') {
      services = new Services({ network, build, folder: join(scratch, 'services'), secrets, turn: true });
      later(() => services.stop());
      await services.start();
    }
    const server = services?.programOptions() ?? {};
    const start = (name) => {
      const relayOnly = services && name === 'viewer' ? { OVINDRA_VIEWER_RELAY_ONLY: '1' } : {};
      const program = new Program({
        name, computer: name, network, scratch, binary: join(build, 'zelvora-test'), screenTool: tool,
        width: config.width, height: config.height, settings: { maxFps: config.fps, computerName: name, ...server.settings },
        env: { ...server.env, ...relayOnly },
      });
      later(() => program.stop());
      return program.start();
    };
    const [host, viewer] = await Promise.all([start('host'), start('viewer')]);
    await keepPeerConnections(viewer.page);
    await viewer.page.getByTestId('own-id').waitFor({ timeout: 20000 });
    if (services) await Promise.all([step.serverOnline(host), step.serverOnline(viewer)]);
    host.screen.startPainting();
    later(() => host.screen.stopPainting());
    const target = services ? await host.ownId() : network.address('host');
    const connectAt = performance.now();
    await step.connect(viewer, target);
    await step.allow(host, { control: false });
    await viewer.page.locator('video').waitFor({ timeout: 20000 });
    await step.until('the first decoded frame', async () => (await inboundVideo(viewer.page))?.framesDecoded > 0, 20000);
    const firstFrameMs = performance.now() - connectAt;
    if (services) await step.relayed({ host, viewer }, { hostRelayOnly: false });
    await viewer.page.getByRole('button', { name: en.preview.fullscreen }).click();
    await viewer.screen.fill();
    await sleep(WARM_UP_MS);
    const before = await inboundVideo(viewer.page);
    const { result: measured, cores } = await coresDuring({ program: viewer.process.pid, display: viewer.xvfb.pid },
      () => viewer.screen.measure(seconds));
    const after = await inboundVideo(viewer.page);
    await viewer.screenshot(`zelvora-${road}-${config.name}`);
    return { ...measured.summary, ages: measured.ages, stages: stagesBetween(before, after), firstFrameMs, cores };
  });
}

async function tigervnc(config) {
  return onNetwork('lan', `TigerVNC ${config.name}`, async (network, later) => {
    const [host, viewer] = await Promise.all(['host', 'viewer'].map(async (name) => {
      const xvfb = await startXvfb(network, name, config.width, config.height, 'ignore');
      later(() => endGroup(xvfb.child));
      return Object.assign(new Screen(tool, network, name, xvfb.display), { xvfb: xvfb.child });
    }));
    host.startPainting();
    later(() => host.stopPainting());
    // A password of this run's own: the server refuses to listen beyond loopback without one.
    const passwordFile = join(output, 'vnc-password');
    writeFileSync(passwordFile, execFileSync('vncpasswd', ['-f'], { input: `${randomBytes(6).toString('base64url')}\n` }), { mode: 0o600 });
    const server = network.spawn('host', ['x0vncserver', '-display', host.display, '-SecurityTypes', 'VncAuth', '-PasswordFile', passwordFile,
      '-localhost', 'no', '-rfbport', '5900'], { stdio: 'ignore' });
    later(() => endGroup(server));
    await step.until('the VNC server', async () => { network.exec('viewer', ['bash', '-c', `exec 3<>/dev/tcp/${network.address('host')}/5900`]); return true; });
    const client = network.spawn('viewer', ['xtigervncviewer', '-FullScreen', '-SecurityTypes', 'VncAuth', '-PasswordFile', passwordFile, `${network.address('host')}::5900`],
      { stdio: 'ignore', env: { ...process.env, DISPLAY: viewer.display } });
    later(() => endGroup(client));
    await viewer.readTimes(3, 20);
    await viewer.fill();
    await sleep(WARM_UP_MS);
    const { result: measured, cores } = await coresDuring({ program: client.pid, display: viewer.xvfb.pid }, () => viewer.measure(seconds));
    await viewer.shot(join(output, `tigervnc-${config.name}.png`), config.width, config.height);
    return { ...measured.summary, ages: measured.ages, cores };
  });
}

// Playwright starts this instead of chromium, so that the browser lives in a namespace. It
// leaves its process id, which is the browser's and names its process group, in `pidFile`.
function launcher(network, where) {
  const chromiumPath = execFileSync('which', ['chromium']).toString().trim();
  const file = join(output, `chromium-in-${where}`);
  const pidFile = `${file}.pid`;
  writeFileSync(file, `#!/bin/sh\necho $$ > ${pidFile}\nexec ip netns exec ${network.namespace(where)} ${chromiumPath} "$@"\n`, { mode: 0o755 });
  return { file, pidFile };
}

// Through TURN both ends relay only, through coturn on the router.
async function chromiumCall(config, bitrateKbps, road) {
  return onNetwork(road, `Chromium ${config.name} ${roads[road].title}`, async (network, later, secrets) => {
    const page = fileURLToPath(new URL('./chromium_call.html', import.meta.url));
    let configuration = {};
    if (road === 'turn') {
      const coturn = new Coturn({ network, folder: join(output, `chromium-turn-${config.name}`), secrets });
      later(() => coturn.stop());
      await coturn.start();
      configuration = { iceServers: coturn.iceServers(), iceTransportPolicy: 'relay' };
    }
    const ends = await Promise.all(['host', 'viewer'].map(async (name) => {
      const xvfb = await startXvfb(network, name, config.width, config.height, 'ignore');
      later(() => endGroup(xvfb.child));
      const { file, pidFile } = launcher(network, name);
      const browser = await chromium.launch({
        executablePath: file, headless: false,
        env: { ...process.env, DISPLAY: xvfb.display },
        args: ['--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-quic',
          '--disable-features=WebRtcHideLocalIpsWithMdns', '--auto-select-desktop-capture-source=Entire screen',
          '--enable-usermedia-screen-capturing', `--window-size=${config.width},${config.height}`, '--window-position=0,0', '--kiosk'],
      });
      later(() => browser.close());
      const context = await browser.newContext({ viewport: null });
      const tab = await context.newPage();
      await tab.goto(`file://${page}`);
      await tab.evaluate((c) => window.setUp(c), configuration);
      return { tab, screen: new Screen(tool, network, name, xvfb.display), groups: { program: Number(readFileSync(pidFile, 'utf8')), display: xvfb.child.pid } };
    }));
    const [sender, receiver] = ends;
    sender.screen.startPainting();
    later(() => sender.screen.stopPainting());
    const sharing = sender.tab.evaluate(([w, h, f, b]) => window.share(w, h, f, b), [config.width, config.height, config.fps, bitrateKbps * 1000]);
    await sender.tab.click('#share');
    const settings = await sharing;
    const offer = await sender.tab.evaluate(() => window.offer());
    const answer = await receiver.tab.evaluate((sdp) => window.answer(sdp), offer);
    await sender.tab.evaluate((sdp) => window.accept(sdp), answer);
    await receiver.screen.readTimes(3, 30);
    await sleep(WARM_UP_MS);
    const before = await inboundVideo(receiver.tab);
    const { result: measured, cores } = await coresDuring(receiver.groups, () => receiver.screen.measure(seconds));
    const after = await inboundVideo(receiver.tab);
    await receiver.screen.shot(join(output, `chromium-${road}-${config.name}.png`), config.width, config.height);
    return { ...measured.summary, ages: measured.ages, stages: stagesBetween(before, after), capture: settings, cores };
  });
}

const figure = (value, digits = 1) => (value === null || value === undefined || Number.isNaN(value) ? '—' : value.toFixed(digits));

function line(name, result) {
  if (!result) return `  ${name.padEnd(22)} failed (see above)`;
  return `  ${name.padEnd(22)} p50 ${figure(result.p50).padStart(6)} ms   p95 ${figure(result.p95).padStart(6)} ms   p99 ${figure(result.p99).padStart(6)} ms` +
    `   ${result.frames} new pictures on the screen (${figure(result.frames / seconds)} a second), ${result.grabsPerSecond} grabs/s` +
    (result.stages ? `, ${figure(result.stages.fps)} frames decoded a second at ${figure(result.stages.bitrateKbps, 0)} kbit/s` : '') +
    (result.cores ? `\n      viewer's processor use: program ${figure(result.cores.program, 2)} cores, X server ${figure(result.cores.display, 2)} cores` : '');
}

// Where the time goes, per frame, beside the total: the capture tick's mean wait is half a
// capture period, the network half the round trip, the decode time the engine's. The engine's
// jitter-buffer figure is shown beside them but not taken off: Qt WebEngine 6.4 reports its
// playout target there, not the time frames waited. The rest (grab, convert, encode, pacing, the
// jitter buffer's real wait, compositing and drawing) is what is left of the median.
function stages(config, result) {
  if (!result?.stages) return '';
  const s = result.stages;
  const tick = 1000 / config.fps / 2;
  const known = tick + (s.decodeMs ?? 0) + (s.networkMs ?? 0);
  return `      stages: capture tick wait ${figure(tick)} ms, network ${figure(s.networkMs)} ms, decode ${figure(s.decodeMs)} ms, ` +
    `grab + convert + encode + pacing + buffer + drawing ${figure(result.p50 - known)} ms (of the p50 ${figure(result.p50)} ms); ` +
    `the engine's jitter-buffer figure ${figure(s.jitterBufferMs)} ms`;
}

const ratios = (name, a, b) => (a && b ? `  ${name}: p50 ${figure(a.p50 / b.p50, 2)}, p95 ${figure(a.p95 / b.p95, 2)}, p99 ${figure(a.p99 / b.p99, 2)}` : null);

function report(config, road, { ours, call }) {
  console.log(line(`Zelvora (Qt WebEngine) ${road === 'turn' ? 'via TURN' : ''}`.trim(), ours));
  console.log(stages(config, ours));
  if (ours) console.log(`      Connect to the first decoded frame: ${figure(ours.firstFrameMs, 0)} ms`);
  console.log(line(`Chromium to Chromium ${road === 'turn' ? 'via TURN' : ''}`.trim(), call));
  console.log(stages(config, call));
}

mkdirSync(output, { recursive: true });
const results = [];
for (const config of configs) {
  const measured = {};
  for (const road of onRoads) {
    const ours = await zelvora(config, road);
    const call = await chromiumCall(config, Math.round(ours?.stages?.bitrateKbps ?? 8000), road);
    measured[road] = { ours, call };
  }
  // TigerVNC has no TURN: the LAN figure is the reference on both roads.
  const vnc = await tigervnc(config);
  results.push({ config, ...measured, vnc });
  console.log(`\n${config.name}, ${seconds} s each:`);
  for (const road of onRoads) {
    console.log(` ${roads[road].title}:`);
    report(config, road, measured[road]);
  }
  console.log(line('TigerVNC (LAN)', vnc));
  const { lan, turn } = measured;
  for (const text of [
    ratios('Zelvora LAN / TigerVNC', lan?.ours, vnc), ratios('Zelvora LAN / Chromium LAN', lan?.ours, lan?.call),
    ratios('Zelvora TURN / Zelvora LAN', turn?.ours, lan?.ours), ratios('Zelvora TURN / TigerVNC', turn?.ours, vnc),
    ratios('Zelvora TURN / Chromium TURN', turn?.ours, turn?.call),
  ]) if (text) console.log(text);
}
writeFileSync(join(output, 'results.json'), JSON.stringify(results, null, 1));
const main = results.find((r) => r.config.name === '1080p60');
const ours = main?.lan?.ours;
if (ours && main?.vnc) {
  console.log(`\ngoals at 1080p60 on the LAN: p50 below TigerVNC's (${figure(ours.p50)} vs ${figure(main.vnc.p50)} ms: ` +
    `${ours.p50 < main.vnc.p50 ? 'met' : 'not met'}; stretch 0.8: ${ours.p50 <= 0.8 * main.vnc.p50 ? 'met' : 'not met'}), ` +
    `p95 ≤ 50 ms (${figure(ours.p95)} ms: ${ours.p95 <= 50 ? 'met' : 'not met'})`);
}
process.exit(0);
