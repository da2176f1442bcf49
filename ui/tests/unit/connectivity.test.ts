import { describe, expect, test } from 'vitest';
import { connectivityKeys } from '../../src/app/connectivity';
import type { DeviceOverview, ServerStatus } from '../../src/bridge/types';
import { sampleResponses } from '../support/fake-shell.js';

const overview = (online = true, port: number | null = 47800): DeviceOverview => {
  const base = sampleResponses().get_device_overview.result as DeviceOverview;
  return { ...base, network: { ...base.network, online }, lan: { ...base.lan, port } };
};
const server = (state: ServerStatus['state'], problem: ServerStatus['problem'] = null): ServerStatus => ({
  state, address: 'rendezvous.zelvora.example:3477', problem, retryAtMs: null,
});

describe('connectivity status', () => {
  test.each<[string, DeviceOverview | null, ServerStatus | null, boolean, [string, string, string] | null]>([
    ['no overview yet', null, server('online'), true, null],
    ['no network, whatever the server', overview(false), server('online'), true, ['offline', 'status.offline', 'status.offlineHint']],
    ['incoming off while online', overview(), server('online'), false, ['warning', 'status.incomingOff', 'status.incomingOffHint']],
    ['server online', overview(), server('online'), true, ['online', 'status.online', 'status.serverOnlineHint']],
    ['no server status yet', overview(), null, true, ['warning', 'status.connecting', 'status.connectingHint']],
    ['server connecting', overview(), server('connecting'), true, ['warning', 'status.connecting', 'status.connectingHint']],
    ['stopped, superseded, LAN listening', overview(), server('stopped', 'superseded'), true, ['danger', 'status.lanOnly', 'server.problem.superseded']],
    ['retrying, superseded, LAN listening', overview(), server('retrying', 'superseded'), true, ['warning', 'status.lanOnly', 'server.problem.superseded']],
    ['stopped, rate limited, LAN listening', overview(), server('stopped', 'rateLimited'), true, ['warning', 'status.lanOnly', 'server.problem.rateLimited']],
    ['retrying without a problem, no LAN port', overview(true, null), server('retrying'), true, ['danger', 'status.unavailable', 'server.problem.network']],
  ])('%s', (_, device, status, allowIncoming, expected) => {
    const result = connectivityKeys(device, status, allowIncoming);
    expect(result && [result.tone, result.label, result.hint]).toEqual(expected);
  });
});
