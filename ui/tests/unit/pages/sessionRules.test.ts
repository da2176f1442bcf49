import { describe, expect, test } from 'vitest';
import { canRetry, connectionQuality, currentStep, viewerSteps } from '../../../src/pages/session/sessionRules';
import { compareVersions, versionMismatch } from '../../../src/pages/session/versions';
import type { ViewerStats } from '../../../src/viewer/stats';

const stats = (rttMs: number | null, lossPercent: number): ViewerStats => ({
  fps: 60,
  width: 1920,
  height: 1080,
  bitrateKbps: 8000,
  rttMs,
  lossPercent,
  bufferMs: null,
  decoder: null,
  framesDropped: 0,
});

describe('the viewer screen', () => {
  test('through the server there is no look-up step', () => {
    expect(viewerSteps(true)).toEqual(['connecting', 'awaitingApproval', 'negotiating']);
    expect(currentStep(viewerSteps(true), 'connecting')).toBe(0);
    expect(currentStep(viewerSteps(false), 'connecting')).toBe(1);
    expect(currentStep(viewerSteps(false), 'ended')).toBe(0);
  });

  test.each([
    [79, 1.9, 'good'],
    [80, 0, 'fair'],
    [150, 6, 'poor'],
    [null, 0, 'unknown'],
  ])('round trip %s ms and %s %% loss: %s', (rtt, loss, level) => {
    expect(connectionQuality(stats(rtt, loss))).toBe(level);
  });

  test('ends that a new attempt cannot mend offer no retry', () => {
    expect(canRetry('declined')).toBe(true);
    expect(canRetry('error')).toBe(true);
    for (const kind of ['localEnded', 'remoteEnded', 'wrongId', 'incompatible'] as const) expect(canRetry(kind)).toBe(false);
  });
});

describe('versions', () => {
  test.each([
    ['0.2.0', '0.10.0', -1],
    ['1.0.0', '1.0.0-rc', 1],
    ['1.0', '1.0.0', 0],
    ['1.0.0+abc', '1.0.0', 0],
    ['1.0.0-alpha', '1.0.0-beta', -1],
    ['2.x', '2.0', 0],
  ])('%s against %s', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });

  test('a missing peer version counts only after the wait', () => {
    expect(versionMismatch('0.2.0', null, false)).toBeNull();
    expect(versionMismatch('0.2.0', null, true)).toEqual({ kind: 'theirsUnknown' });
    expect(versionMismatch('0.2.0', '0.3.0', false)).toEqual({ kind: 'mineOlder', mine: '0.2.0', theirs: '0.3.0' });
    expect(versionMismatch('0.2.0', '0.2.0', true)).toBeNull();
  });
});
