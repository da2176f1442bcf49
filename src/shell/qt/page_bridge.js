// Installed in every window before the page's own scripts: the page-side facility through
// which the user interface calls commands, hears events and reads message channels.
(() => {
  'use strict';
  if (location.origin !== 'zelvora://localhost' || typeof qt === 'undefined' || !qt.webChannelTransport) return;

  const pendingCalls = new Map();
  const listeners = new Map();
  const channels = new Map();
  let nextCall = 1;
  let nextChannel = 1;

  const decodeBase64 = (text) => {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  };

  const bridge = new Promise((resolve) => {
    new QWebChannel(qt.webChannelTransport, (webChannel) => {
      const native = webChannel.objects.zelvoraBridge;
      native.answered.connect((call, ok, json) => {
        const pending = pendingCalls.get(call);
        if (!pending) return;
        pendingCalls.delete(call);
        const value = JSON.parse(json);
        if (ok) pending.resolve(value);
        else pending.reject(value);
      });
      native.eventEmitted.connect((event, payloadJson) => {
        const handlers = listeners.get(event);
        if (!handlers) return;
        const payload = JSON.parse(payloadJson);
        for (const handler of [...handlers]) handler({ event, payload });
      });
      native.channelMessage.connect((id, binary, data) => {
        const channel = channels.get(id);
        if (channel) channel.deliver(binary ? decodeBase64(data) : data);
      });
      resolve(native);
    });
  });

  const call = (method, ...args) =>
    bridge.then(
      (native) =>
        new Promise((resolve, reject) => {
          const id = nextCall;
          nextCall += 1;
          pendingCalls.set(id, { resolve, reject });
          native[method](id, ...args);
        }),
    );

  // Messages that arrive before the page set its handler wait for it, in order.
  class Channel {
    #handler = null;
    #queue = [];
    constructor() {
      this.id = nextChannel;
      nextChannel += 1;
      channels.set(this.id, this);
      Object.freeze(this);
    }
    get onmessage() {
      return this.#handler;
    }
    set onmessage(handler) {
      this.#handler = handler;
      while (this.#handler && this.#queue.length > 0) this.#handler(this.#queue.shift());
    }
    deliver(message) {
      if (this.#handler) this.#handler(message);
      else this.#queue.push(message);
    }
    toJSON() {
      return { __channel: this.id };
    }
  }

  const shell = Object.freeze({
    invoke: (command, args) => call('invoke', String(command), JSON.stringify(args ?? {})),
    listen: async (event, handler) => {
      await bridge;
      if (!listeners.has(event)) listeners.set(event, new Set());
      const handlers = listeners.get(event);
      const entry = (message) => handler(message);
      handlers.add(entry);
      return () => handlers.delete(entry);
    },
    Channel,
    setFullscreen: (on) => call('setFullscreen', Boolean(on)),
    isFullscreen: () => call('isFullscreen'),
  });
  Object.defineProperty(window, '__ZELVORA_SHELL__', { value: shell, writable: false, configurable: false });
})();
