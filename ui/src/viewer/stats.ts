// One statistics sample of the incoming video, from one getStats() report taken as a list.

export interface ViewerStats {
  fps: number;
  width: number;
  height: number;
  bitrateKbps: number;
  rttMs: number | null;
  lossPercent: number;
  bufferMs: number | null;
  decoder: string | null;
  framesDropped: number;
}

export interface StatsCounters {
  timestamp: number;
  bytes: number;
  packetsLost: number;
  packetsReceived: number;
  jitterBufferDelay: number;
  jitterBufferEmitted: number;
}

export type StatsEntry = Record<string, unknown> & { id?: unknown; type?: unknown };

export type ConnectionType = 'direct' | 'relay' | 'unknown';

// A missing or non-finite counter counts as 0.
function num(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function last(entries: readonly StatsEntry[], match: (entry: StatsEntry) => boolean): StatsEntry | undefined {
  let found: StatsEntry | undefined;
  for (const entry of entries) if (match(entry)) found = entry;
  return found;
}

function byId(entries: readonly StatsEntry[]): Map<unknown, StatsEntry> {
  return new Map(entries.map((entry) => [entry.id, entry]));
}

function selectedPairId(entries: readonly StatsEntry[]): unknown {
  return last(entries, (entry) => entry.type === 'transport')?.selectedCandidatePairId;
}

export function selectedPathType(entries: readonly StatsEntry[]): ConnectionType {
  const index = byId(entries);
  const pair =
    index.get(selectedPairId(entries)) ??
    entries.find((entry) => entry.type === 'candidate-pair' && entry.selected === true && entry.state === 'succeeded');
  if (!pair) return 'unknown';
  const local = index.get(pair.localCandidateId);
  const remote = index.get(pair.remoteCandidateId);
  if (!local || !remote) return 'unknown';
  return local.candidateType === 'relay' || remote.candidateType === 'relay' ? 'relay' : 'direct';
}

// Nothing without inbound video statistics; the caller then keeps its previous counters.
export function statsSample(
  entries: readonly StatsEntry[],
  previous: StatsCounters | null,
): { stats: ViewerStats; counters: StatsCounters } | null {
  const inbound = last(entries, (entry) => entry.type === 'inbound-rtp' && entry.kind === 'video');
  if (!inbound) return null;
  const pair = byId(entries).get(selectedPairId(entries));
  const counters: StatsCounters = {
    timestamp: num(inbound.timestamp),
    bytes: num(inbound.bytesReceived),
    packetsLost: num(inbound.packetsLost),
    packetsReceived: num(inbound.packetsReceived),
    jitterBufferDelay: num(inbound.jitterBufferDelay),
    jitterBufferEmitted: num(inbound.jitterBufferEmittedCount),
  };
  let bitrate = 0;
  let loss = 0;
  let buffer: number | null = null;
  if (previous && counters.timestamp > previous.timestamp) {
    const seconds = (counters.timestamp - previous.timestamp) / 1000;
    bitrate = ((counters.bytes - previous.bytes) * 8) / 1000 / seconds;
    const lost = counters.packetsLost - previous.packetsLost;
    const received = counters.packetsReceived - previous.packetsReceived;
    loss = lost + received > 0 ? (Math.max(0, lost) / (lost + received)) * 100 : 0;
    const emitted = counters.jitterBufferEmitted - previous.jitterBufferEmitted;
    if (emitted > 0) buffer = ((counters.jitterBufferDelay - previous.jitterBufferDelay) / emitted) * 1000;
  }
  const rtt = pair?.currentRoundTripTime;
  return {
    stats: {
      fps: num(inbound.framesPerSecond),
      width: num(inbound.frameWidth),
      height: num(inbound.frameHeight),
      bitrateKbps: Math.max(0, bitrate),
      rttMs: typeof rtt === 'number' && Number.isFinite(rtt) ? rtt * 1000 : null,
      lossPercent: loss,
      bufferMs: buffer,
      decoder: typeof inbound.decoderImplementation === 'string' ? inbound.decoderImplementation : null,
      framesDropped: num(inbound.framesDropped),
    },
    counters,
  };
}
