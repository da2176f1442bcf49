// Runs the real native program without windows (the headless driver, ovindra-harness) and lets
// Playwright pages talk to it as the desktop shell's pages do: `invoke`, `listen` and `Channel`
// of window.__ZELVORA_SHELL__ go to the driver, and its events and channel messages come back
// into every connected page in the order the driver wrote them.
//
// A test may also script what the native side cannot yet produce here: `answer` replaces one
// command's answer, `emit` sends an event as the native side would. Every invocation is recorded.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');

export function harnessPath() {
  const built = process.env.ZELVORA_HARNESS ?? join(process.env.ZELVORA_BUILD_DIR ?? join(repo, 'build'), 'tests/tools/harness/ovindra-harness');
  return existsSync(built) ? built : null;
}

export const dataFolderName = 'app.zelvora.ovindra';

export class Harness {
  #child;
  #next = 1;
  #pending = new Map();
  #listeners = new Set();
  #exited;
  lines = [];

  constructor(child, root) {
    this.#child = child;
    this.root = root;
    this.dataFolder = join(root, 'data', dataFolderName);
    this.#exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));
    createInterface({ input: child.stdout }).on('line', (text) => this.#read(text));
  }

  #read(text) {
    let line;
    try {
      line = JSON.parse(text);
    } catch {
      return;
    }
    this.lines.push(line);
    if ('id' in line && this.#pending.has(line.id)) {
      this.#pending.get(line.id)(line);
      this.#pending.delete(line.id);
      return;
    }
    for (const listener of this.#listeners) listener(line);
  }

  // Resolves with the driver's answer line: {ok: true, result} or {ok: false, error}.
  call(cmd, args = {}) {
    const id = this.#next++;
    return new Promise((done) => {
      this.#pending.set(id, done);
      this.#child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  }

  // Every line that is not an answer: events, channel messages, effects on the desktop.
  onLine(listener) {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  async stop() {
    this.#child.stdin.end();
    const timer = setTimeout(() => this.#child.kill('SIGKILL'), 10_000);
    const exit = await this.#exited;
    clearTimeout(timer);
    rmSync(this.root, { recursive: true, force: true });
    return exit;
  }
}

// The driver signs in to the server its settings name, and the built-in one is a name the system's
// resolver would be asked for: a data folder without settings gets an address on loopback where
// nothing listens.
function keepServerOnLoopback(folder) {
  if (existsSync(join(folder, 'settings.json'))) return;
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  writeFileSync(join(folder, 'settings.json'), JSON.stringify({ serverUrl: 'https://127.0.0.1:1' }), { mode: 0o600 });
}

// Starts the driver in a temporary home of its own; `prepare(root)` may write files there first.
export async function startHarness({ env = {}, prepare } = {}) {
  const program = harnessPath();
  if (!program) throw new Error('the headless driver is not built (build the ovindra-harness target)');
  const root = mkdtempSync(join(tmpdir(), 'zelvora-ui-'));
  await prepare?.(root);
  keepServerOnLoopback(join(root, 'data', dataFolderName));
  const child = spawn(program, [], {
    env: {
      PATH: process.env.PATH,
      HOME: root,
      XDG_DATA_HOME: join(root, 'data'),
      XDG_CONFIG_HOME: join(root, 'config'),
      XDG_RUNTIME_DIR: root,
      OVINDRA_PROFILE: '',
      ...env,
    },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const harness = new Harness(child, root);
  const first = await new Promise((done, fail) => {
    const stop = harness.onLine((line) => {
      if ('ready' in line || 'fatal' in line) {
        stop();
        done(line);
      }
    });
    child.once('error', fail);
    child.once('exit', (code) => fail(new Error(`the headless driver exited with ${code} before it was ready`)));
  });
  if (first.fatal) {
    await harness.stop();
    throw new Error(`the headless driver did not start: ${first.fatal}`);
  }
  return harness;
}

// The page side: installed before any page script runs. Channels cross as {__channel: name};
// binary messages arrive base64-encoded and are handed on as ArrayBuffers.
function installShell() {
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;
  class Channel {
    constructor() {
      this.id = nextChannel++;
      this.onmessage = null;
      channels.set(`page-${this.id}`, this);
    }
    toJSON() {
      return { __channel: `page-${this.id}` };
    }
  }
  const decode = (base64) => {
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes.buffer;
  };
  window.__zelvoraDeliver = (line) => {
    if (line.event !== undefined) {
      for (const handler of listeners.get(line.event) ?? []) handler({ event: line.event, payload: line.payload });
    } else if (line.channel !== undefined) {
      const channel = channels.get(line.channel);
      channel?.onmessage?.(line.base64 !== undefined ? decode(line.base64) : line.text);
    }
  };
  window.__ZELVORA_SHELL__ = {
    async invoke(cmd, args) {
      const answer = await window.__zelvoraHarness(JSON.parse(JSON.stringify({ cmd, args: args ?? {} })));
      if (answer.ok) return answer.result;
      throw answer.error;
    },
    async listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
    Channel,
    setFullscreen: async () => undefined,
    isFullscreen: async () => false,
  };
}

export class HarnessBridge {
  calls = [];
  #answers = new Map();
  #pages = new Set();

  constructor(harness) {
    this.harness = harness;
    harness.onLine((line) => {
      if (line.event !== undefined) this.#deliver(line);
      else if (line.channel !== undefined) {
        this.#deliver(line.binary !== undefined ? { channel: line.channel, base64: Buffer.from(line.binary, 'hex').toString('base64') } : line);
      }
    });
  }

  // Connects every page of a Playwright browser context; call before its pages load.
  async attach(context) {
    await context.exposeBinding('__zelvoraHarness', async ({ page }, request) => {
      this.#track(page);
      this.calls.push(request);
      const scripted = this.#answers.get(request.cmd);
      if (scripted) {
        try {
          return { ok: true, result: (await scripted(request.args)) ?? null };
        } catch (error) {
          return { ok: false, error };
        }
      }
      const answer = await this.harness.call(request.cmd, request.args);
      return answer.ok ? { ok: true, result: answer.result } : { ok: false, error: answer.error };
    });
    await context.addInitScript(installShell);
    context.on('page', (page) => this.#track(page));
  }

  // Answers `cmd` in place of the native side: `handler(args)` returns the result or throws the
  // error value ({code, message, key}); `null` hands the command back to the native side.
  answer(cmd, handler) {
    if (handler) this.#answers.set(cmd, handler);
    else this.#answers.delete(cmd);
  }

  callsOf(cmd) {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  emit(event, payload) {
    return this.#deliver({ event, payload });
  }

  #track(page) {
    if (this.#pages.has(page)) return;
    page.deliveries = Promise.resolve();
    this.#pages.add(page);
    page.once('close', () => this.#pages.delete(page));
  }

  // One chain per page keeps the driver's order.
  #deliver(line) {
    const sent = [];
    for (const page of this.#pages) {
      page.deliveries = page.deliveries
        .then(() => page.evaluate((message) => window.__zelvoraDeliver?.(message), line))
        .catch(() => undefined);
      sent.push(page.deliveries);
    }
    return Promise.all(sent);
  }
}

// Starts a driver whose data folder holds these files first ({name: JSON value}), and a bridge
// to it.
export async function startDriver(files = {}, env = {}) {
  const harness = await startHarness({
    env,
    prepare: (root) => {
      const folder = join(root, 'data', dataFolderName);
      mkdirSync(folder, { recursive: true, mode: 0o700 });
      for (const [name, value] of Object.entries(files)) writeFileSync(join(folder, name), JSON.stringify(value), { mode: 0o600 });
    },
  });
  return { harness, bridge: new HarnessBridge(harness) };
}
