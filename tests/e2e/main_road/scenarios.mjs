// The scenarios of the main road, each a network and a list of steps.
import assert from 'node:assert/strict';
import * as step from './steps.mjs';

// Connect, allow with control, watch, compare codes, drive, withdraw control, end.
async function mainRoad(world, { target, endBy }) {
  const [host, viewer] = await Promise.all([world.start('host'), world.start('viewer')]);
  host.screen.startPainting();
  await world.shoot('started');
  await step.connect(viewer, await target(host));
  await step.request(host);
  await world.shoot('request');
  await step.allow(host, { control: true });
  const live = await step.seesHostScreen(viewer);
  console.log(`the viewer showed ${live.frames} painted times, p50 age ${live.p50} ms`);
  await world.shoot('live');
  const code = await step.verificationCodes(host, viewer);
  console.log(`verification code on both sides: ${code}`);
  await step.inputReachesHost(host, viewer);
  await world.shoot('input');
  await step.setControl(host, false);
  await step.inputStopped(host, viewer);
  await world.shoot('control-withdrawn');
  if (endBy === 'viewer') await step.endFromViewer(viewer);
  else await step.endFromHost(host);
  await step.viewerEnded(viewer, endBy === 'viewer' ? 'localEnded' : 'remoteEnded');
  await step.hostEnded(host);
  await world.shoot('ended');
  await step.historyEntry(viewer, { direction: 'outgoing', outcome: 'completed' });
  await step.historyEntry(host, { direction: 'incoming', outcome: 'completed' });
}

export const scenarios = {
  'lan-address': {
    network: 'lan',
    run: (world) => mainRoad(world, { target: async (host) => world.network.address('host'), endBy: 'viewer' }),
  },
  'lan-id': {
    network: 'lan',
    run: (world) => mainRoad(world, { target: (host) => host.ownId(), endBy: 'host' }),
  },
};
