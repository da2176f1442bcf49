// Glass to glass: the host's display shows the time as a row of blocks, painted 60 times a
// second; the viewer's display is grabbed a thousand times a second and the row read back;
// latency = the time shown − the time painted, on this machine's monotonic clock. Two pictures:
// the row alone on a still screen (what typing feels like), and the row over bands that scroll
// across the whole screen with every time painted. Zelvora (Qt WebEngine as the viewer) and, in
// the same run, the two references: TigerVNC (its scraping server on the host's display, its
// viewer full screen on the viewer's) and a Chromium-to-Chromium call of the same size, rate and
// bitrate. Every run is between two network namespaces, on one LAN segment; Zelvora also through
// TURN (by ID through the rendezvous double on a routed network, the viewer relaying through
// coturn only), and the Chromium call relayed through the same coturn. Beside each: the new
// pictures the viewer's screen showed a second, and the processor time its program (with the
// engine's processes) and its X server used while measuring. For Zelvora, the stage timeline
// (timeline.mjs): where each shown frame's time went, from the host's trace lines and the viewer
// page's frame callbacks. A reference that shows fewer than 90 % of the times painted is not
// comparable: its figures are printed, but no ratio.
// Usage (as root): node glass_to_glass.mjs <build folder> [--seconds S] [--only 1080p60|720p30]
//   [--roads lan,turn] [--pictures still,moving] [--references tigervnc,chromium|none]
//   [--viewer-env 'NAME=VALUE;…'] [--check]
// --viewer-env sets the viewer program's environment, to try its engine's switches and drawing.
// --check (the short form that CI runs) fails unless every measurement gave its figures and
// Zelvora's timeline joined every stage.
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
import { joinTimeline, parseHostTrace, parseViewTrace, stageTable } from './timeline.mjs';
import { pageClockOffset, recordVideoFrames, takeVideoFrames } from './page_frames.mjs';
import * as step from '../../tests/e2e/main_road/steps.mjs';
import { en } from '../../tests/e2e/main_road/texts.mjs';

const args = process.argv.slice(2);
// Absolute: the programs' data folders are found only from absolute XDG paths.
const build = resolve(args[0]);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const seconds = Number(option('--seconds', 20));
const only = option('--only', null);
const onRoads = option('--roads', 'lan,turn').split(',');
const onPictures = option('--pictures', 'still,moving').split(',');
const check = args.includes('--check');
const references = option('--references', 'tigervnc,chromium').split(',');
const tool = join(build, 'tests', 'e2e', 'screen', 'zelvora-e2e-screen');
const output = join(build, 'bench', 'glass_to_glass', 'output');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const WARM_UP_MS = 4000;
const PAINT_RATE = 60;
// The share of the times painted that a reference must show to be compared with.
const COMPARABLE_SHARE = 0.9;
// The host's trace lines of the timeline: the capture's, the encoder's and the peer's.
const TIMELINE_LOG = 'info,ovindra_lib=debug,ovindra_lib::capture::x11=trace,ovindra_lib::encoder=trace,ovindra_lib::webrtc::host=trace';
// The viewer's: its view's drawing.
const VIEW_LOG = 'info,ovindra_lib=debug,ovindra_lib::shell::qt=trace';
// For trying the viewer's engine and drawing: --viewer-env 'QTWEBENGINE_CHROMIUM_FLAGS=--disable-frame-rate-limit;QT_QUICK_BACKEND=rhi'
const viewerEnv = Object.fromEntries((option('--viewer-env', '') || '').split(';').filter(Boolean)
  .map((pair) => [pair.slice(0, pair.indexOf('=')), pair.slice(pair.indexOf('=') + 1)]));

const pictures = {
  still: { title: 'a small change on a still screen (the time code only)', moving: false },
  moving: { title: 'the whole screen moves (scrolling bands under the time code)', moving: true },
};
for (const name of onPictures) if (!pictures[name]) throw new Error(`no picture "${name}": still or moving`);
const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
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
async function zelvora(config, road, picture) {
  return onNetwork(road, `Zelvora ${config.name} ${picture} ${roads[road].title}`, async (network, later, secrets) => {
    const scratch = join(output, `zelvora-${road}-${config.name}-${picture}`);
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
      const timeline = name === 'host' ? { OVINDRA_LOG: TIMELINE_LOG } : { OVINDRA_LOG: VIEW_LOG, ...viewerEnv };
      const program = new Program({
        name, computer: name, network, scratch, binary: join(build, 'zelvora-test'), screenTool: tool,
        width: config.width, height: config.height, settings: { maxFps: config.fps, computerName: name, ...server.settings },
        env: { ...server.env, ...relayOnly, ...timeline },
      });
      later(() => program.stop());
      return program.start();
    };
    const [host, viewer] = await Promise.all([start('host'), start('viewer')]);
    await keepPeerConnections(viewer.page);
    await viewer.page.getByTestId('own-id').waitFor({ timeout: 20000 });
    if (services) await Promise.all([step.serverOnline(host), step.serverOnline(viewer)]);
    host.screen.startPainting({ rate: PAINT_RATE, moving: pictures[picture].moving });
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
    await recordVideoFrames(viewer.page);
    const clock = await pageClockOffset(viewer.page);
    const before = await inboundVideo(viewer.page);
    const load = loadAverage();
    const { result: measured, cores } = await coresDuring({ program: viewer.process.pid, display: viewer.xvfb.pid, host: host.process.pid },
      () => viewer.screen.measure(seconds));
    const after = await inboundVideo(viewer.page);
    const frames = await takeVideoFrames(viewer.page);
    const clockAfter = await pageClockOffset(viewer.page);
    await viewer.screenshot(`zelvora-${road}-${config.name}-${picture}`);
    const records = joinTimeline({
      paints: host.screen.paints, seen: measured.seen, host: parseHostTrace(host.logs()), frames, offsetUs: clock.offsetUs,
      view: parseViewTrace(viewer.logs()),
    });
    writeFileSync(join(output, `timeline-${road}-${config.name}-${picture}.json`), JSON.stringify(records));
    return {
      ...measured.summary, ages: measured.ages, stages: stagesBetween(before, after), firstFrameMs, cores, load,
      timeline: stageTable(records), pageClock: { roundTripUs: clock.roundTripUs, driftUs: clockAfter.offsetUs - clock.offsetUs },
    };
  });
}

async function tigervnc(config, picture) {
  return onNetwork('lan', `TigerVNC ${config.name} ${picture}`, async (network, later) => {
    const [host, viewer] = await Promise.all(['host', 'viewer'].map(async (name) => {
      const xvfb = await startXvfb(network, name, config.width, config.height, 'ignore');
      later(() => endGroup(xvfb.child));
      return Object.assign(new Screen(tool, network, name, xvfb.display), { xvfb: xvfb.child });
    }));
    host.startPainting({ rate: PAINT_RATE, moving: pictures[picture].moving });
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
    const load = loadAverage();
    const { result: measured, cores } = await coresDuring({ program: client.pid, display: viewer.xvfb.pid }, () => viewer.measure(seconds));
    await viewer.shot(join(output, `tigervnc-${config.name}-${picture}.png`), config.width, config.height);
    return { ...measured.summary, ages: measured.ages, cores, load };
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
async function chromiumCall(config, bitrateKbps, road, picture) {
  return onNetwork(road, `Chromium ${config.name} ${picture} ${roads[road].title}`, async (network, later, secrets) => {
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
    sender.screen.startPainting({ rate: PAINT_RATE, moving: pictures[picture].moving });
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
    const load = loadAverage();
    const { result: measured, cores } = await coresDuring(receiver.groups, () => receiver.screen.measure(seconds));
    const after = await inboundVideo(receiver.tab);
    await receiver.screen.shot(join(output, `chromium-${road}-${config.name}-${picture}.png`), config.width, config.height);
    return { ...measured.summary, ages: measured.ages, stages: stagesBetween(before, after), capture: settings, cores, load };
  });
}

const figure = (value, digits = 1) => (value === null || value === undefined || Number.isNaN(value) ? '—' : value.toFixed(digits));

// How many of the times painted meanwhile the viewer's screen showed; a picture is painted at
// most as often as the stream's rate asks.
const expectedFrames = (config) => Math.min(PAINT_RATE, config.fps) * seconds;
const shownShare = (config, result) => result.frames / expectedFrames(config);
const comparable = (config, result) => Boolean(result) && shownShare(config, result) >= COMPARABLE_SHARE;

function line(config, name, result) {
  if (!result) return `  ${name.padEnd(22)} failed (see above)`;
  return `  ${name.padEnd(22)} p50 ${figure(result.p50).padStart(6)} ms   p95 ${figure(result.p95).padStart(6)} ms   p99 ${figure(result.p99).padStart(6)} ms` +
    `   ${result.frames} new pictures on the screen (${figure(result.frames / seconds)} a second, ${figure(100 * shownShare(config, result), 0)} % of those painted), ` +
    `${result.grabsPerSecond} grabs/s` +
    (result.stages ? `, ${figure(result.stages.fps)} frames decoded a second at ${figure(result.stages.bitrateKbps, 0)} kbit/s` : '') +
    `\n      load average ${result.load}` +
    (result.cores ? `; viewer's processor use: program ${figure(result.cores.program, 2)} cores, X server ${figure(result.cores.display, 2)} cores` : '') +
    (result.cores?.host !== undefined ? `; the host program's: ${figure(result.cores.host, 2)} cores` : '');
}

// Zelvora's timeline: each stage from the stamp before it, over the frames whose both stamps were
// joined; the engine's expected display time is its own estimate, what is left after it is
// drawing that the page cannot see (Qt's view, the X server).
function timeline(result) {
  if (!result?.timeline) return '';
  const rows = result.timeline.map(({ name, frames, p50, p95 }) =>
    `        ${name.padEnd(56)} ${figure(p50).padStart(6)} ${figure(p95).padStart(7)} ${String(frames).padStart(7)}`);
  return [`      stages (ms; the page's clock mapped with a round trip of ${figure(result.pageClock.roundTripUs / 1000, 2)} ms, ` +
    `drifting ${figure(result.pageClock.driftUs / 1000, 2)} ms while measuring):`,
  `        ${'stage'.padEnd(56)} ${'p50'.padStart(6)} ${'p95'.padStart(7)} ${'frames'.padStart(7)}`, ...rows].join('\n');
}

// The call's own figures: the engine's decode time and half the round trip, per frame.
function callStages(result) {
  if (!result?.stages) return '';
  return `      the engine's figures: decode ${figure(result.stages.decodeMs)} ms, network (half the round trip) ${figure(result.stages.networkMs)} ms`;
}

function ratios(config, name, ours, reference) {
  if (!ours || !reference) return null;
  if (!comparable(config, reference))
    return `  ${name}: not comparable (the reference showed ${figure(100 * shownShare(config, reference), 0)} % of the times painted, below ${100 * COMPARABLE_SHARE} %)`;
  return `  ${name}: p50 ${figure(ours.p50 / reference.p50, 2)}, p95 ${figure(ours.p95 / reference.p95, 2)}, p99 ${figure(ours.p99 / reference.p99, 2)}`;
}

function report(config, road, { ours, call }) {
  const via = road === 'turn' ? 'via TURN' : '';
  console.log(line(config, `Zelvora (Qt WebEngine) ${via}`.trim(), ours));
  console.log(timeline(ours));
  if (ours) console.log(`      Connect to the first decoded frame: ${figure(ours.firstFrameMs, 0)} ms`);
  if (call === undefined) return;
  console.log(line(config, `Chromium to Chromium ${via}`.trim(), call));
  console.log(callStages(call));
}

// What the goals ask of Zelvora on the LAN against TigerVNC in the same run.
function goals(config, picture, { lan, vnc }) {
  const ours = lan?.ours;
  if (!ours || !comparable(config, vnc)) return null;
  const verdict = (met) => (met ? 'met' : 'not met');
  const p95 = picture === 'still' ? `; p95 ≤ 1.5 × TigerVNC's (${figure(ours.p95)} vs ${figure(vnc.p95)} ms: ${verdict(ours.p95 <= 1.5 * vnc.p95)})` : '';
  return `  goals: p50 ≤ TigerVNC's (${figure(ours.p50)} vs ${figure(vnc.p50)} ms: ${verdict(ours.p50 <= vnc.p50)}; ` +
    `stretch 0.8: ${verdict(ours.p50 <= 0.8 * vnc.p50)})${p95}; shown ≥ 98 % (${figure(100 * shownShare(config, ours), 0)} %: ${verdict(shownShare(config, ours) >= 0.98)})`;
}

// Every measurement gave its figures, and Zelvora's timeline joined each stage for some frames.
function complete(results) {
  return results.every(({ vnc, ...measured }) => vnc !== null && onRoads.every((road) => {
    const { ours, call } = measured[road] ?? {};
    return ours && call !== null && ours.frames > 0 && ours.timeline.every((stage) => stage.frames > 0);
  }));
}

mkdirSync(output, { recursive: true });
const results = [];
for (const config of configs) {
  for (const picture of onPictures) {
    const measured = {};
    for (const road of onRoads) {
      const ours = await zelvora(config, road, picture);
      const call = references.includes('chromium') ? await chromiumCall(config, Math.round(ours?.stages?.bitrateKbps ?? 8000), road, picture) : undefined;
      measured[road] = { ours, call };
    }
    // TigerVNC has no TURN: the LAN figure is the reference on both roads.
    const vnc = references.includes('tigervnc') ? await tigervnc(config, picture) : undefined;
    results.push({ config, picture, ...measured, vnc });
    console.log(`\n${config.name}, ${pictures[picture].title}, ${seconds} s each:`);
    for (const road of onRoads) {
      console.log(` ${roads[road].title}:`);
      report(config, road, measured[road]);
    }
    if (vnc !== undefined) console.log(line(config, 'TigerVNC (LAN)', vnc));
    const { lan, turn } = measured;
    for (const text of [
      ratios(config, 'Zelvora LAN / TigerVNC', lan?.ours, vnc), ratios(config, 'Zelvora LAN / Chromium LAN', lan?.ours, lan?.call),
      ratios(config, 'Zelvora TURN / Zelvora LAN', turn?.ours, lan?.ours), ratios(config, 'Zelvora TURN / TigerVNC', turn?.ours, vnc),
      ratios(config, 'Zelvora TURN / Chromium TURN', turn?.ours, turn?.call), goals(config, picture, { lan, vnc }),
    ]) if (text) console.log(text);
  }
}
writeFileSync(join(output, 'results.json'), JSON.stringify(results, null, 1));
if (check && !complete(results)) {
  console.error('\nnot every measurement gave its figures, or the timeline left a stage without frames');
  process.exit(1);
}
process.exit(0);
