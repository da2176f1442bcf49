import { describe, expect, test } from 'vitest';
import { parseHostMessage } from '../../../src/viewer/hostMessage';
import { isMdnsCandidate, stripMdnsCandidates } from '../../../src/viewer/mdns';
import { selectedPathType, statsSample, type StatsEntry } from '../../../src/viewer/stats';
import { ViewerStatsSummary } from '../../../src/viewer/statsSummary';

describe('mDNS candidates', () => {
  test.each([
    ['candidate:1 1 udp 2122260223 8a3f-11ee-b962-0242ac120002.local 54321 typ host', true],
    ['candidate:1 1 udp 2122260223 ABCDEF-0123.LOCAL 54321 typ host', true],
    ['candidate:1 1 udp 2122260223 10.77.0.2 54321 typ host', false],
    ['candidate:2 1 udp 1686052607 203.0.113.9 61000 typ srflx raddr 0.0.0.0 rport 0', false],
    ['candidate:1 1 udp 2122260223 my_host.local 54321 typ host', false],
  ])('%s → %s', (candidate, mdns) => {
    expect(isMdnsCandidate(candidate)).toBe(mdns);
  });

  test('the answer keeps every line but the mDNS candidates', () => {
    const sdp = [
      'v=0',
      'a=candidate:1 1 udp 2122260223 4f1c-aa.local 54321 typ host generation 0',
      'a=candidate:2 1 udp 2122260223 10.77.0.2 54322 typ host generation 0',
      'a=ice-ufrag:abcd',
      '',
    ].join('\r\n');
    expect(stripMdnsCandidates(sdp)).toBe(
      ['v=0', 'a=candidate:2 1 udp 2122260223 10.77.0.2 54322 typ host generation 0', 'a=ice-ufrag:abcd', ''].join('\r\n'),
    );
  });
});

describe('host messages', () => {
  test.each([
    ['{"t":"control","allowed":true}', { kind: 'control', allowed: true }],
    ['{"allowed":false,"t":"control"}', { kind: 'control', allowed: false }],
    ['{"t":"control","allowed":1}', null],
    ['{"t":"inputRefused"}', { kind: 'inputRefused' }],
    ['{"t":"hello","app":"0.2.0-rc.1+linux","features":[]}', { kind: 'hello', app: '0.2.0-rc.1+linux' }],
    ['{"t":"hello","app":"0.2 0"}', null],
    [`{"t":"hello","app":"${'1'.repeat(33)}"}`, null],
    ['{"t":"hello","app":""}', null],
    ['["control",true]', null],
    ['not json', null],
    ['{"t":"scroll"}', null],
  ])('%s', (text, expected) => {
    expect(parseHostMessage(text)).toEqual(expected);
  });
});

const pair = { id: 'P', type: 'candidate-pair', localCandidateId: 'L', remoteCandidateId: 'R', currentRoundTripTime: 0.023 };
const transport = { id: 'T', type: 'transport', selectedCandidatePairId: 'P' };
const local = { id: 'L', type: 'local-candidate', candidateType: 'host' };
const remote = { id: 'R', type: 'remote-candidate', candidateType: 'prflx' };

function inbound(at: number, counters: Partial<Record<string, unknown>> = {}): StatsEntry {
  return {
    id: 'V',
    type: 'inbound-rtp',
    kind: 'video',
    timestamp: at,
    framesPerSecond: 60,
    frameWidth: 1920,
    frameHeight: 1080,
    decoderImplementation: 'FFmpeg',
    framesDropped: 2,
    ...counters,
  };
}

describe('statistics', () => {
  test('the first sample has no rates; the next one measures the interval', () => {
    const first = statsSample(
      [transport, pair, inbound(1000, { bytesReceived: 1000, packetsReceived: 100, jitterBufferDelay: 1, jitterBufferEmittedCount: 100 })],
      null,
    );
    expect(first?.stats).toEqual({
      fps: 60,
      width: 1920,
      height: 1080,
      bitrateKbps: 0,
      rttMs: 23,
      lossPercent: 0,
      bufferMs: null,
      decoder: 'FFmpeg',
      framesDropped: 2,
    });
    const second = statsSample(
      [
        transport,
        pair,
        inbound(2000, { bytesReceived: 501_000, packetsReceived: 196, packetsLost: 4, jitterBufferDelay: 1.3, jitterBufferEmittedCount: 160 }),
      ],
      first!.counters,
    );
    expect(second?.stats.bitrateKbps).toBeCloseTo(4000);
    expect(second?.stats.lossPercent).toBeCloseTo(4);
    expect(second?.stats.bufferMs).toBeCloseTo(5);
  });

  test('missing pieces: no pair gives no round trip, missing counters count 0, no video gives no sample', () => {
    const sample = statsSample([inbound(1000, { framesPerSecond: Number.NaN, decoderImplementation: undefined })], null);
    expect(sample?.stats).toMatchObject({ rttMs: null, fps: 0, decoder: null });
    expect(statsSample([transport, pair], null)).toBeNull();
  });

  test.each([
    ['the transport names the pair', [transport, pair, local, remote], 'direct'],
    ['a relayed end', [transport, pair, local, { ...remote, candidateType: 'relay' }], 'relay'],
    ['without a transport, the succeeded selected pair', [{ ...pair, selected: true, state: 'succeeded' }, local, remote], 'direct'],
    ['a missing candidate', [transport, pair, local], 'unknown'],
    ['no pair', [local, remote], 'unknown'],
  ])('path type: %s', (_name, entries, expected) => {
    expect(selectedPathType(entries as StatsEntry[])).toBe(expected);
  });

  test('one summary line per sixty samples', () => {
    const summary = new ViewerStatsSummary();
    const base = { width: 1920, height: 1080, decoder: null, lossPercent: 0, rttMs: null };
    let line: string | null = null;
    for (let i = 0; i < 60; i++) {
      const sample = { ...base, fps: i === 10 ? 30 : 60, bitrateKbps: 8000, bufferMs: i < 30 ? 2 : null, framesDropped: i, lossPercent: i === 5 ? 1.25 : 0 };
      line = summary.add(sample);
      if (i < 59) expect(line).toBeNull();
    }
    expect(line).toBe(
      'viewer UI: last minute fps_avg=59.5 fps_min=30 bitrate_kbps=8000 loss_max=1.3 dropped=59 buffer_ms=2 rtt_ms=-',
    );
    expect(summary.add({ ...base, fps: 60, bitrateKbps: 1, bufferMs: null, framesDropped: 0 })).toBeNull();
  });
});
