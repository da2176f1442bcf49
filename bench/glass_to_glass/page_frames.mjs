// The viewer page's side of the timeline: every video frame that the page's video element was
// handed (requestVideoFrameCallback, with its RTP timestamp and receive, presentation and expected
// display times), and where the page's clock stands against this machine's monotonic clock.

// Starts recording on the page's (first) video element; `takeVideoFrames` hands the records over.
export function recordVideoFrames(page) {
  return page.evaluate(() => {
    const video = document.querySelector('video');
    if (!video) throw new Error('the page shows no video');
    window.__zelvoraFrames = [];
    const step = (now, meta) => {
      window.__zelvoraFrames.push({
        now, rtpTimestamp: meta.rtpTimestamp, receiveTime: meta.receiveTime, presentationTime: meta.presentationTime,
        expectedDisplayTime: meta.expectedDisplayTime, processingDuration: meta.processingDuration,
      });
      video.requestVideoFrameCallback(step);
    };
    video.requestVideoFrameCallback(step);
  });
}

export function takeVideoFrames(page) {
  return page.evaluate(() => {
    const frames = window.__zelvoraFrames ?? [];
    window.__zelvoraFrames = [];
    return frames;
  });
}

const monotonicUs = () => Number(process.hrtime.bigint() / 1000n); // CLOCK_MONOTONIC, as libuv reads it

// monotonic µs − the page's performance.now() in µs. The page's clock is Chromium's TimeTicks,
// CLOCK_MONOTONIC too, counted from the page's time origin: the offset is that origin. Taken as
// the middle of the shortest of many round trips; off by at most half of it (returned too).
export async function pageClockOffset(page, tries = 40) {
  let best = null;
  for (let i = 0; i < tries; i += 1) {
    const before = monotonicUs();
    const pageMs = await page.evaluate(() => performance.now());
    const after = monotonicUs();
    if (!best || after - before < best.roundTripUs) best = { offsetUs: (before + after) / 2 - pageMs * 1000, roundTripUs: after - before };
  }
  return best;
}
