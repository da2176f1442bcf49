// The scenarios of the main road, each a network and a list of steps.
import assert from 'node:assert/strict';
import { keepPeerConnections } from '../harness/viewer_stats.mjs';
import * as step from './steps.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Both programs started (signed in, when the scenario has a server), the host painting the time
// on its screen. options: each side's start options, and whether the viewer page's peer
// connection is kept for its statistics.
async function startBoth(world, options = {}) {
  const [host, viewer] = await Promise.all([world.start('host', options.host), world.start('viewer', options.viewer)]);
  if (world.server) await Promise.all([step.serverOnline(host), step.serverOnline(viewer)]);
  if (options.viewerStats) await keepPeerConnections(viewer.page);
  host.screen.startPainting();
  await world.shoot('started');
  return { host, viewer };
}

// Connect, allow with control, and the viewer sees the host's moving screen.
async function establish(world, target, options) {
  const { host, viewer } = await startBoth(world, options);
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
  await driveAndEnd(world, { host, viewer, endBy });
}

async function driveAndEnd(world, { host, viewer, endBy }) {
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

// After a 5 s cut the picture comes back on the same offer: the host waits 10 s after an
// interruption before it restarts ICE, and the path is back well before. Then input reaches the
// host, and the session ends as usual on both sides.
async function shortCut(world, target) {
  const { host, viewer } = await cut(world, { target, seconds: 5 });
  const again = await step.seesHostScreen(viewer);
  console.log(`after the cut the viewer showed ${again.frames} new painted times`);
  await world.shoot('recovered');
  assert.equal((await step.session(viewer)).offerRevision, 1, 'the viewer answered a new offer after a short cut');
  assert.doesNotMatch(host.logs(), /ICE restart/, 'the host restarted ICE after a short cut');
  await step.inputReachesHost(host, viewer);
  await step.endFromViewer(viewer);
  await step.viewerEnded(viewer, 'localEnded');
  await step.hostEnded(host);
  await step.historyEntry(viewer, { direction: 'outgoing', outcome: 'completed' });
  await step.historyEntry(host, { direction: 'incoming', outcome: 'completed' });
}

const byAddress = (world) => async () => world.network.address('host');
const byId = async (host) => host.ownId();

// The viewer's page uses relays only; with the host's switch the host offers relayed candidates only.
const relayOnly = ({ host }) => ({
  host: host ? { env: { OVINDRA_HOST_RELAY_ONLY: '1' } } : {},
  viewer: { env: { OVINDRA_VIEWER_RELAY_ONLY: '1' } },
  viewerStats: true,
});

// A session by ID through the server in which the viewer reaches the host through coturn.
async function relayedSession(world, { hostRelayOnly }) {
  const { host, viewer } = await establish(world, byId, relayOnly({ host: hostRelayOnly }));
  await step.relayed({ host, viewer }, { hostRelayOnly });
  return { host, viewer };
}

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
  // The server hands out coturn's STUN and TURN: the host gathers a relay beside its own addresses.
  'server-turn': {
    network: 'routed',
    server: true,
    turn: true,
    run: async (world) => {
      const { host, viewer } = await establish(world, byId);
      await step.turnHandedOut({ host, viewer });
      await driveAndEnd(world, { host, viewer, endBy: 'host' });
      step.credentialNotLogged(world, [host, viewer]);
    },
  },
  'relay-only': {
    network: 'routed',
    server: true,
    turn: true,
    run: async (world) => {
      const { host, viewer } = await relayedSession(world, { hostRelayOnly: true });
      await driveAndEnd(world, { host, viewer, endBy: 'viewer' });
      step.credentialNotLogged(world, [host, viewer]);
    },
  },
  // coturn loses every allocation: the host restarts ICE and the viewer's page answers through a
  // new relay.
  'coturn-restart': {
    network: 'routed',
    server: true,
    turn: true,
    run: async (world) => {
      const { host, viewer } = await relayedSession(world, { hostRelayOnly: false });
      const revision = (await step.session(viewer)).offerRevision;
      await world.coturn.stop();
      await world.shoot('coturn-down');
      await world.coturn.start();
      const again = await step.seesHostScreen(viewer, 60);
      console.log(`after coturn's restart the viewer showed ${again.frames} new painted times`);
      await world.shoot('recovered');
      const now = (await step.session(viewer)).offerRevision;
      if (now <= revision) throw new Error(`the viewer answered no new offer (revision ${revision}, now ${now})`);
      await step.relayed({ host, viewer }, { hostRelayOnly: false });
      await step.inputReachesHost(host, viewer);
      await endCompleted(world, { host, viewer, endBy: 'viewer' });
    },
  },
  // The server goes away during a session and comes back: both programs sign in again with their
  // IDs, the session goes on, and its end still travels through the server.
  'server-restart': {
    network: 'routed',
    server: true,
    run: async (world) => {
      const { host, viewer } = await establish(world, byId);
      const ids = [host.storedId(), viewer.storedId()];
      await world.server.goDown();
      await Promise.all([host, viewer].map((program) => step.serverStateBecomes(program, /^(retrying|connecting)$/)));
      await world.shoot('server-down');
      await sleep(3000);
      await world.server.comeBack();
      await Promise.all([host, viewer].map((program) => step.serverStateBecomes(program, /^online$/)));
      if (host.storedId() !== ids[0] || viewer.storedId() !== ids[1]) throw new Error('a Remote ID changed when the server came back');
      await Promise.all([host, viewer].map((program) => step.logged(program, /sessions survived the reconnect/)));
      await world.shoot('server-back');
      await step.seesHostScreen(viewer);
      await step.inputReachesHost(host, viewer);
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
    run: (world) => shortCut(world, byAddress(world)),
  },
  // The same cut by ID through the server with coturn's ICE servers: the cut also holds up the
  // host's server connection, whose silence limit outlasts it.
  'cut-5s-server': {
    network: 'routed',
    server: true,
    turn: true,
    run: (world) => shortCut(world, byId),
  },
  // The host's UDP dropped past the 10 s it waits for the path to come back: through the server
  // it restarts ICE over the server connection, and the viewer's page answers the new offer.
  'udp-cut-server': {
    network: 'routed',
    server: true,
    turn: true,
    run: async (world) => {
      const { host, viewer } = await establish(world, byId);
      world.network.cut('host', { udpOnly: true });
      await step.logged(host, /ICE restart.*attempt=1/, 30000);
      await step.until('the viewer to take the new offer', async () => (await step.session(viewer)).offerRevision === 2);
      await world.shoot('restarted');
      world.network.restore('host');
      const again = await step.seesHostScreen(viewer);
      console.log(`after the restart the viewer showed ${again.frames} new painted times`);
      await world.shoot('recovered');
      await step.inputReachesHost(host, viewer);
      await endCompleted(world, { host, viewer, endBy: 'viewer' });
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
