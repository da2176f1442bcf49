// The viewer page's WebRTC statistics, for the benchmarks and the relay checks: an init script
// keeps the newest peer connection the page made where a test can reach it (only that one, so
// that ended sessions' connections can go); the page is reloaded once to run it.
export async function keepPeerConnections(page) {
  await page.addInitScript(() => {
    const Native = window.RTCPeerConnection;
    window.__zelvoraPeers = [];
    window.RTCPeerConnection = class extends Native {
      constructor(...args) {
        super(...args);
        window.__zelvoraPeers = [this];
      }
    };
  });
  await page.reload();
}

// The newest connection's video receiver and selected pair, as cumulative totals.
export function inboundVideo(page) {
  return page.evaluate(async () => {
    const pc = window.__zelvoraPeers?.at(-1);
    if (!pc) return null;
    const report = await pc.getStats();
    let video = null;
    let pair = null;
    report.forEach((stat) => {
      if (stat.type === 'inbound-rtp' && stat.kind === 'video') video = stat;
      if (stat.type === 'candidate-pair' && stat.nominated && stat.state === 'succeeded') pair = stat;
    });
    if (!video) return null;
    return {
      framesDecoded: video.framesDecoded ?? 0,
      totalDecodeTime: video.totalDecodeTime ?? 0,
      jitterBufferDelay: video.jitterBufferDelay ?? 0,
      jitterBufferEmittedCount: video.jitterBufferEmittedCount ?? 0,
      bytesReceived: video.bytesReceived ?? 0,
      timestamp: video.timestamp,
      frameWidth: video.frameWidth,
      frameHeight: video.frameHeight,
      roundTripTime: pair?.currentRoundTripTime ?? null,
    };
  });
}

// Per-frame means over the window between two readings.
export function stagesBetween(before, after) {
  const frames = after.framesDecoded - before.framesDecoded;
  const emitted = after.jitterBufferEmittedCount - before.jitterBufferEmittedCount;
  const seconds = (after.timestamp - before.timestamp) / 1000;
  return {
    frames,
    fps: frames / seconds,
    bitrateKbps: ((after.bytesReceived - before.bytesReceived) * 8) / seconds / 1000,
    decodeMs: frames ? ((after.totalDecodeTime - before.totalDecodeTime) * 1000) / frames : null,
    jitterBufferMs: emitted ? ((after.jitterBufferDelay - before.jitterBufferDelay) * 1000) / emitted : null,
    networkMs: after.roundTripTime === null ? null : (after.roundTripTime * 1000) / 2,
    width: after.frameWidth,
    height: after.frameHeight,
  };
}

// The kinds of the newest connection's selected pair's two candidates ("host", "srflx", "relay",
// "prflx"), or null before a pair is selected.
export function selectedPair(page) {
  return page.evaluate(async () => {
    const pc = window.__zelvoraPeers?.at(-1);
    if (!pc) return null;
    const report = await pc.getStats();
    let pair = null;
    report.forEach((stat) => {
      if (stat.type === 'transport' && stat.selectedCandidatePairId) pair = report.get(stat.selectedCandidatePairId);
    });
    if (!pair) return null;
    return { local: report.get(pair.localCandidateId)?.candidateType, remote: report.get(pair.remoteCandidateId)?.candidateType };
  });
}
