// The desktop shell's page-side facility for the viewer page test, loaded before the page's own
// script. Commands go to the test's server; events and the test's actions come back by polling
// it. The page's peer connection is watched from outside for its statistics.
(() => {
  const post = (path, body) => fetch(path, { method: 'POST', body: typeof body === 'string' ? body : JSON.stringify(body) });
  const listeners = new Map();
  const peers = [];
  const Native = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends Native {
    constructor(...args) {
      super(...args);
      peers.push(this);
    }
  };

  let offeredAt = null;
  let firstFrameMs = null;
  window.__ZELVORA_SHELL__ = {
    async invoke(cmd, args) {
      const reply = await (await post('/invoke', { cmd, args: args ?? null })).json();
      if (!reply.ok) throw reply.error;
      if (cmd === 'get_session' && reply.result && reply.result.offerSdp && offeredAt === null) offeredAt = performance.now();
      return reply.result;
    },
    async listen(event, handler) {
      listeners.set(event, [...(listeners.get(event) || []), handler]);
      return () => listeners.set(event, (listeners.get(event) || []).filter((h) => h !== handler));
    },
    Channel: class {
      constructor() {
        this.id = 0;
        this.onmessage = null;
      }
    },
    setFullscreen: async () => undefined,
    isFullscreen: async () => false,
  };

  const actions = {
    // Keys go where the page put the focus, as a person's would.
    key({ code, type }) {
      const target = document.activeElement || document.body;
      target.dispatchEvent(new KeyboardEvent(type, { code, bubbles: true, cancelable: true }));
      return { type, focus: target.getAttribute('aria-label') || target.tagName };
    },
    text() {
      return { text: document.body.innerText, injected: window.__injected === true, images: document.querySelectorAll('img').length };
    },
    // The shown picture as PNG, and how many grey levels it has (a blank one has one).
    picture() {
      const video = document.querySelector('video');
      if (!video || video.videoWidth === 0) return { png: '', levels: 0 };
      const canvas = document.createElement('canvas');
      canvas.width = video.videoWidth;
      canvas.height = video.videoHeight;
      const context = canvas.getContext('2d');
      context.drawImage(video, 0, 0);
      const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
      const levels = new Set();
      for (let i = 0; i < pixels.length; i += 4 * 97) levels.add((pixels[i] + pixels[i + 1] + pixels[i + 2]) >> 2);
      return { png: canvas.toDataURL('image/png'), levels: levels.size };
    },
  };

  async function poll() {
    try {
      const items = await (await fetch('/poll')).json();
      for (const item of items) {
        if (item.event) for (const handler of listeners.get(item.event) || []) handler({ event: item.event, payload: item.payload });
        if (item.action) await post('/done', { action: item.action, result: actions[item.action](item) });
      }
    } catch (error) {
      await post('/error', String(error && error.stack ? error.stack : error));
    }
    setTimeout(poll, 100);
  }
  poll();

  const presented = window.presentationWatch();

  // The first decoded frame is looked for often; the statistics go out twice a second.
  let tick = 0;
  setInterval(async () => {
    presented.watch(document.querySelector('video'));
    const pc = peers[peers.length - 1];
    const due = tick++ % 25 === 0;
    if (!pc || (!due && firstFrameMs !== null)) return;
    const report = await pc.getStats();
    report.forEach((s) => {
      if (s.type !== 'inbound-rtp' || s.kind !== 'video') return;
      if (firstFrameMs === null && s.framesDecoded > 0 && offeredAt !== null) firstFrameMs = performance.now() - offeredAt;
      if (due) post('/stats', JSON.stringify({ ...s, firstFrameMs, ...presented.figures() }));
    });
  }, 20);
})();
