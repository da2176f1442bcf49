// The main road end to end: two Zelvora programs, each on its own display in its own network
// namespace, one shares its screen, the other connects, the person at the host allows it.
// Usage (as root): node run.mjs <scenario> <build folder>
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Network } from '../harness/network.mjs';
import { Program } from '../harness/program.mjs';
import { Services } from '../harness/services.mjs';
import { scenarios } from './scenarios.mjs';

const [name, build] = process.argv.slice(2);
const scenario = scenarios[name];
if (!scenario || !build) {
  console.error(`usage: node run.mjs <${Object.keys(scenarios).join('|')}> <build folder>`);
  process.exit(2);
}

// Screenshots and logs stay in the build folder, where a failed run can be looked at.
const output = join(build, 'tests', 'e2e', 'output', name);
rmSync(output, { recursive: true, force: true });
const scratch = mkdtempSync(join(tmpdir(), 'zelvora-e2e-'));
const network = new Network(scenario.network, ['host', 'viewer']);
const programs = [];
let step = 0;

const world = {
  network,
  output,
  services: null,
  get server() { return world.services?.server ?? null; },
  get coturn() { return world.services?.coturn ?? null; },
  // The rendezvous server of a scenario that names one, with coturn beside it for TURN.
  startServer({ turn }) {
    world.services = new Services({ network, build, folder: output, secrets: scratch, turn });
    return world.services.start();
  },
  async start(role, options = {}) {
    const server = world.services?.programOptions() ?? {};
    const program = new Program({
      name: role, computer: role, network, scratch: output,
      binary: join(build, 'zelvora-test'), screenTool: join(build, 'tests', 'e2e', 'screen', 'zelvora-e2e-screen'),
      ...options,
      env: { ...server.env, ...options.env },
      settings: { computerName: role === 'host' ? 'Host PC' : 'Viewer PC', ...server.settings, ...options.settings },
    });
    programs.push(program);
    return program.start();
  },
  // A picture of every program's display, numbered in the order of the steps.
  async shoot(what) {
    const label = `${String(++step).padStart(2, '0')}-${what}`;
    await Promise.all(programs.map((program) => program.screenshot(label).catch((error) => console.error(`screenshot ${label}: ${error.message}`))));
    console.log(`step ${label}`);
  },
};

let failed = false;
const deadline = setTimeout(() => { console.error(`${name} timed out`); cleanUp().then(() => process.exit(1)); }, scenario.limitMs ?? 240000);
async function cleanUp() {
  await Promise.all(programs.map((program) => program.stop().catch(() => program.kill())));
  await world.services?.stop();
  network.remove();
  rmSync(scratch, { recursive: true, force: true });
}
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => { cleanUp().then(() => process.exit(1)); });

try {
  if (scenario.server) await world.startServer({ turn: scenario.turn });
  await scenario.run(world);
  console.log(`${name}: all checks passed; screenshots in ${join(output, 'screenshots')}`);
} catch (error) {
  failed = true;
  console.error(error);
  await world.shoot('failure').catch(() => {});
  for (const program of programs) console.error(`--- ${program.name}'s log (end) ---\n${program.logs().slice(-6000)}`);
  if (world.server) console.error(`--- the server's output (end) ---\n${world.server.logs().slice(-3000)}`);
  if (world.coturn) console.error(`--- coturn's log (end) ---\n${world.coturn.logs().slice(-3000)}`);
} finally {
  clearTimeout(deadline);
  await cleanUp();
}
process.exit(failed ? 1 : 0);
