// Session cycles: two programs on one LAN segment start and end sessions over and over (connect by
// address, Allow, the first decoded frame, End), as a person would through the pages. Reports each
// program's resident memory and open file descriptors after cycles 10, 100 and 1,000 (and the
// last), and the time from Connect to the first decoded frame.
// Usage (as root): node session_cycles.mjs <build folder> [--cycles N] [--check]
//   --check fails when a program's descriptors grew by more than a few between cycle 10 and the end.
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Network } from '../../tests/e2e/harness/network.mjs';
import { Program } from '../../tests/e2e/harness/program.mjs';
import { keepPeerConnections, inboundVideo } from '../../tests/e2e/harness/viewer_stats.mjs';
import * as step from '../../tests/e2e/main_road/steps.mjs';
import { en } from '../../tests/e2e/main_road/texts.mjs';

const args = process.argv.slice(2);
const build = args[0];
const cycles = Number(args.includes('--cycles') ? args[args.indexOf('--cycles') + 1] : 1000);
const check = args.includes('--check');
const marks = new Set([10, 100, 1000, cycles]);
// Descriptors that may come and go between two readings (sockets closing late, the engine's pipes).
const FD_SLACK = 8;
// The host admits at most 5 requests a minute from one address and 30 in all: the viewer takes
// its requests from 8 addresses in turn and keeps to 30 a minute.
const SOURCES = Array.from({ length: 8 }, (_, i) => `192.0.2.${100 + i}`);
const PER_MINUTE = 30;
const admitted = [];

async function keepToTheLimit() {
  while (admitted.length >= PER_MINUTE) {
    const wait = admitted[0] + 61000 - performance.now();
    if (wait <= 0) admitted.shift();
    else await new Promise((resolve) => setTimeout(resolve, wait));
  }
}

function useSource(network, i) {
  network.exec('viewer', ['ip', 'route', 'replace', '192.0.2.0/24', 'dev', 'eth0', 'src', SOURCES[i % SOURCES.length]]);
}

function usage(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const rssKb = Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
  return { rssMb: rssKb / 1024, fds: readdirSync(`/proc/${pid}/fd`).length };
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.max(0, Math.ceil((p / 100) * sorted.length) - 1)];
};

async function cycle(host, viewer, network, i) {
  await keepToTheLimit();
  useSource(network, i);
  admitted.push(performance.now());
  const before = (await inboundVideo(viewer.page).catch(() => null)) ?? null;
  const connectAt = performance.now();
  await step.connect(viewer, network.address('host'));
  await step.allow(host, { control: false });
  const allowedAt = performance.now();
  await step.until('the first decoded frame', async () => {
    const video = await inboundVideo(viewer.page);
    return video && video !== before && video.framesDecoded > 0 && (!before || video.timestamp !== before.timestamp);
  }, 30000);
  const firstFrameAt = performance.now();
  await step.endFromViewer(viewer);
  await step.viewerEnded(viewer, 'localEnded');
  await step.hostEnded(host);
  // The page changes its route itself; Playwright's wait for a navigation after the click can hang on this engine.
  await viewer.page.getByRole('button', { name: en.session.viewer.home }).click({ noWaitAfter: true });
  await viewer.page.getByTestId('own-id').waitFor({ timeout: 10000 });
  return { fromConnect: firstFrameAt - connectAt, fromAllow: firstFrameAt - allowedAt };
}

const network = new Network('lan', ['host', 'viewer']);
const scratch = join(build, 'bench', 'session_cycles', 'output');
rmSync(scratch, { recursive: true, force: true });
const programs = ['host', 'viewer'].map((name) => new Program({
  name, computer: name, network, scratch, binary: join(build, 'zelvora-test'),
  screenTool: join(build, 'tests', 'e2e', 'screen', 'zelvora-e2e-screen'), settings: { computerName: name },
}));
const [host, viewer] = programs;
for (const address of SOURCES) network.exec('viewer', ['ip', 'addr', 'add', `${address}/24`, 'dev', 'eth0']);
let failed = false;
try {
  await Promise.all(programs.map((program) => program.start()));
  // Every session gets a connection of its own; the newest is the one to read.
  await keepPeerConnections(viewer.page);
  await viewer.page.getByTestId('own-id').waitFor({ timeout: 20000 });
  host.screen.startPainting();
  const firstFrames = [];
  const readings = [];
  for (let i = 1; i <= cycles; ++i) {
    firstFrames.push(await cycle(host, viewer, network, i));
    if (marks.has(i)) {
      const reading = { cycle: i, host: usage(host.process.pid), viewer: usage(viewer.process.pid) };
      readings.push(reading);
      console.log(`after cycle ${i}: host ${reading.host.rssMb.toFixed(1)} MB, ${reading.host.fds} descriptors; ` +
        `viewer ${reading.viewer.rssMb.toFixed(1)} MB, ${reading.viewer.fds} descriptors`);
    }
  }
  const figure = (key) => `p50 ${percentile(firstFrames.map((f) => f[key]), 50).toFixed(0)} ms, p95 ${percentile(firstFrames.map((f) => f[key]), 95).toFixed(0)} ms`;
  console.log(`over ${cycles} cycles: Connect to the first decoded frame ${figure('fromConnect')} ` +
    `(Allow pressed as soon as the request shows); Allow to the first decoded frame ${figure('fromAllow')}`);
  const history = viewer.history()?.entries ?? [];
  if (history.length !== Math.min(cycles, 500)) throw new Error(`the viewer's history holds ${history.length} entries after ${cycles} cycles`);
  if (check) {
    const first = readings.find((r) => r.cycle === 10);
    const last = readings.at(-1);
    for (const side of ['host', 'viewer']) {
      if (last[side].fds > first[side].fds + FD_SLACK)
        throw new Error(`the ${side}'s descriptors grew from ${first[side].fds} to ${last[side].fds} between cycles 10 and ${last.cycle}`);
    }
  }
} catch (error) {
  failed = true;
  console.error(error);
  for (const program of programs) console.error(`--- ${program.name}'s log (end) ---\n${program.logs().slice(-4000)}`);
} finally {
  host.screen?.stopPainting();
  await Promise.all(programs.map((program) => program.stop().catch(() => program.kill())));
  network.remove();
}
process.exit(failed ? 1 : 0);
