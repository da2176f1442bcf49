// A stand-in for the desktop shell's page-side facility. It records every invocation, answers
// from a table of responses and lets a test emit events. Plain JavaScript without imports, so
// the browser test can install the same code as an init script before the page script runs.

export function sampleResponses() {
  const overview = {
    remoteId: '482913057',
    remoteIdFormatted: '482 913 057',
    remoteIdSource: 'server',
    computerName: 'studio-pc',
    system: { hostName: 'studio-pc', osVersion: 'Debian GNU/Linux 12', cpu: 'Test CPU', cpuCores: 8, totalMemoryBytes: 17179869184 },
    network: { online: true, lanAddresses: ['192.168.1.20'] },
    lan: { port: 47800, discoverable: true, error: null, duplicateIdAt: [] },
  };
  const settings = {
    computerName: '',
    launchAtStartup: false,
    startMinimized: true,
    closeToTray: true,
    videoQuality: 'auto',
    maxFps: 30,
    theme: 'system',
    language: 'uz',
    logDir: null,
    lanPort: 47800,
    serverUrl: 'https://rendezvous.zelvora.example:3477',
    allowIncoming: true,
    allowControl: true,
  };
  return {
    get_device_overview: { result: overview },
    get_server_status: { result: { state: 'online', address: 'rendezvous.zelvora.example:3477', problem: null, retryAtMs: null } },
    get_settings: { result: settings },
    get_session: { result: null },
    get_update_status: {
      result: { current: '0.2.0', latest: null, minimum: null, url: null, notes: {}, available: false, required: false, checkedAtMs: null },
    },
    get_app_info: {
      result: {
        name: 'Zelvora',
        version: '0.2.0',
        identifier: 'app.zelvora.ovindra',
        shellVersion: '6.4.2',
        platform: 'linux-x86_64',
        profile: null,
        dataDir: '/home/test/.local/share/app.zelvora.ovindra',
        activeLogDir: '/home/test/.local/share/app.zelvora.ovindra/logs',
        configuredLogDir: '/home/test/.local/share/app.zelvora.ovindra/logs',
        defaultLogDir: '/home/test/.local/share/app.zelvora.ovindra/logs',
      },
    },
  };
}

export function installFakeShell(target, responses = sampleResponses()) {
  const calls = [];
  const listeners = new Map();
  const channels = [];
  let nextChannelId = 1;

  class Channel {
    constructor() {
      this.id = nextChannelId++;
      this.onmessage = null;
      channels.push(this);
    }
  }

  // Arguments cross as JSON, channels as references, as the real shell sends them.
  const asSent = (args) =>
    args === undefined ? undefined : JSON.parse(JSON.stringify(args, (_, value) => (value instanceof Channel ? { __channel: value.id } : value)));

  const fake = {
    calls,
    channels,
    responses,
    invoke(cmd, args) {
      calls.push({ cmd, args: asSent(args) });
      const response = responses[cmd];
      if (!response) return Promise.reject(`unknown command ${cmd}`);
      if ('error' in response) return Promise.reject(response.error);
      return Promise.resolve(JSON.parse(JSON.stringify(response.result ?? null)));
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler({ event, payload });
    },
    listening(event) {
      return listeners.get(event)?.size ?? 0;
    },
    Channel,
    setFullscreen: () => Promise.resolve(),
    isFullscreen: () => Promise.resolve(false),
  };
  target.__ZELVORA_SHELL__ = fake;
  return fake;
}
