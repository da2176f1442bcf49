// The scenarios of the main road, each a network and a list of steps.
import * as step from './steps.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Both programs started (signed in, when the scenario has a server), the host painting the time on its screen.
async function startBoth(world) {
  const [host, viewer] = await Promise.all([world.start('host'), world.start('viewer')]);
  if (world.server) await Promise.all([step.serverOnline(host), step.serverOnline(viewer)]);
  host.screen.startPainting();
  await world.shoot('started');
  return { host, viewer };
}

// Connect, allow with control, and the viewer sees the host's moving screen.
async function establish(world, target) {
  const { host, viewer } = await startBoth(world);
  await step.connect(viewer, await target(host));
  await step.request(host);
  await world.shoot('request');
  await step.allow(host, { control: true });
  const live = await step.seesHostScreen(viewer);
  console.log(`the viewer showed ${live.frames} painted times, p50 age ${live.p50} ms`);
  await world.shoot('live');
  return { host, viewer };
}

// Compare codes, drive, withdraw control, end from one side, history on both.
async function mainRoad(world, { target, endBy }) {
  const { host, viewer } = await establish(world, target);
  const code = await step.verificationCodes(host, viewer);
  console.log(`verification code on both sides: ${code}`);
  await step.inputReachesHost(host, viewer);
  await world.shoot('input');
  await step.setControl(host, false);
  await step.inputStopped(host, viewer);
  await world.shoot('control-withdrawn');
  await endCompleted(world, { host, viewer, endBy });
}

// End from one side: both sides end and record a completed session.
async function endCompleted(world, { host, viewer, endBy }) {
  if (endBy === 'viewer') await step.endFromViewer(viewer);
  else await step.endFromHost(host);
  await step.viewerEnded(viewer, endBy === 'viewer' ? 'localEnded' : 'remoteEnded');
  await step.hostEnded(host);
  await world.shoot('ended');
  await step.historyEntry(viewer, { direction: 'outgoing', outcome: 'completed' });
  await step.historyEntry(host, { direction: 'incoming', outcome: 'completed' });
}

// A refusal before any connection: both sides end and record it (by ID, so that the viewer knows
// whom it asked; a request to an address that never got an answer leaves no entry).
async function refused(world, { answer, viewerEnd, outcome, within }) {
  const { host, viewer } = await startBoth(world);
  await step.connect(viewer, await host.ownId());
  await step.request(host);
  await world.shoot('request');
  await answer(host);
  await step.viewerEnded(viewer, viewerEnd, within);
  await step.hostEnded(host);
  await world.shoot('ended');
  await step.historyEntry(viewer, { direction: 'outgoing', outcome });
  await step.historyEntry(host, { direction: 'incoming', outcome });
}

// The host's network gone for a while in a live session.
async function cut(world, { target, seconds }) {
  const { host, viewer } = await establish(world, target);
  world.network.cut('host');
  await sleep(seconds * 1000);
  await world.shoot('cut');
  world.network.restore('host');
  return { host, viewer };
}

const byAddress = (world) => async () => world.network.address('host');
const byId = async (host) => host.ownId();

export const scenarios = {
  // Two programs side by side, each with its own identity, driven through their pages.
  start: {
    network: 'lan',
    run: async (world) => {
      const { host, viewer } = await startBoth(world);
      const [hostId, viewerId] = [await host.ownId(), await viewer.ownId()];
      if (!/^\d{9}$/.test(hostId) || hostId === viewerId) throw new Error(`the Remote IDs are ${hostId} and ${viewerId}`);
    },
  },
  'lan-address': {
    network: 'lan',
    run: (world) => mainRoad(world, { target: byAddress(world), endBy: 'viewer' }),
  },
  'lan-id': {
    network: 'lan',
    run: (world) => mainRoad(world, { target: byId, endBy: 'host' }),
  },
  // By ID through the rendezvous server, on two segments that mDNS does not cross.
  'server-id': {
    network: 'routed',
    server: true,
    run: async (world) => {
      const { host, viewer } = await establish(world, byId);
      for (const program of [host, viewer]) {
        const snapshot = await step.session(program);
        if (!snapshot?.viaServer) throw new Error(`${program.name}'s session did not go via the server: ${JSON.stringify(snapshot)}`);
      }
      await endCompleted(world, { host, viewer, endBy: 'viewer' });
    },
  },
  decline: {
    network: 'lan',
    run: (world) => refused(world, { answer: step.decline, viewerEnd: 'declined', outcome: 'rejected' }),
  },
  // Nobody answers: the 30 s of the decision deadline on the program's own clock.
  'no-decision': {
    network: 'lan',
    run: (world) => refused(world, { answer: async () => {}, viewerEnd: 'timeout', outcome: 'cancelled', within: 45000 }),
  },
  'cut-5s': {
    network: 'lan',
    run: async (world) => {
      const { host, viewer } = await cut(world, { target: byAddress(world), seconds: 5 });
      const again = await step.seesHostScreen(viewer);
      console.log(`after the cut the viewer showed ${again.frames} new painted times`);
      await world.shoot('recovered');
      await step.inputReachesHost(host, viewer);
      await step.endFromViewer(viewer);
      await step.viewerEnded(viewer, 'localEnded');
      await step.hostEnded(host);
      await step.historyEntry(viewer, { outcome: 'completed' });
      await step.historyEntry(host, { outcome: 'completed' });
    },
  },
  'cut-30s': {
    network: 'lan',
    run: async (world) => {
      const { host, viewer } = await cut(world, { target: byAddress(world), seconds: 30 });
      await step.viewerEnded(viewer, 'connectionLost', 30000);
      await step.hostEnded(host, 30000);
      await world.shoot('ended');
      await step.historyEntry(viewer, { outcome: 'interrupted' });
      await step.historyEntry(host, { outcome: 'interrupted' });
    },
  },
};
