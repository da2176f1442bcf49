// The time from a frame's last packet to its hand-over to the compositor, for every frame a
// video element presents: what the frame really waited, whatever the engine's statistics say.
// Shared by the driver's page and the viewer page's test shell.
window.presentationWatch = () => {
  const totals = {sum: 0, count: 0};
  const watched = new Set();
  return {
    watch(video) {
      if (!video || watched.has(video) || !video.requestVideoFrameCallback) return;
      watched.add(video);
      const step = (now, frame) => {
        if (frame.receiveTime !== undefined && frame.presentationTime !== undefined) {
          totals.sum += frame.presentationTime - frame.receiveTime;
          totals.count++;
        }
        video.requestVideoFrameCallback(step);
      };
      video.requestVideoFrameCallback(step);
    },
    figures: () => ({receiveToPresentMs: totals.count > 0 ? totals.sum / totals.count : null, presentedFrames: totals.count}),
  };
};
