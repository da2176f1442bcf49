// One Zelvora program as a user runs it: the test build of the real shell in a computer's
// network namespace, on an Xvfb of its own, with its own profile, data, config and runtime
// folders, and Playwright on its pages.
import { spawn } from 'node:child_process';
import { createWriteStream, mkdirSync, readdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { connectEngine, FORWARDER } from './engine.mjs';
import { Screen } from './screen.mjs';

const DEBUGGING_PORT = 9222;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function endGroup(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  try { process.kill(-child.pid, 'SIGKILL'); } catch { /* already gone */ }
}

// Starts Xvfb with -displayfd; resolves to its process and ":N" once it accepts clients.
export function startXvfb(network, where, width, height, log) {
  const child = network.spawn(where, ['Xvfb', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset', '-displayfd', '3'],
    { stdio: ['ignore', log, log, 'pipe'] });
  return new Promise((resolve, reject) => {
    let written = '';
    child.stdio[3].on('data', (chunk) => {
      written += chunk;
      if (written.includes('\n')) resolve({ child, display: `:${written.trim()}` });
    });
    child.on('exit', () => reject(new Error('Xvfb ended before it accepted clients')));
  });
}

export class Program {
  // options: { name, network, computer, scratch, binary, screenTool, width, height, settings, env }
  constructor(options) {
    Object.assign(this, { width: 1280, height: 800, settings: {}, env: {} }, options);
    this.folder = join(this.scratch, this.name);
    this.shots = join(this.scratch, 'screenshots');
    this.children = [];
  }

  get dataFolder() { return join(this.folder, 'data', 'app.zelvora.ovindra', 'profiles', this.name); }

  async start() {
    for (const sub of ['home', 'data', 'config', 'runtime']) mkdirSync(join(this.folder, sub), { recursive: true, mode: 0o700 });
    mkdirSync(this.shots, { recursive: true });
    mkdirSync(this.dataFolder, { recursive: true, mode: 0o700 });
    writeFileSync(join(this.dataFolder, 'settings.json'),
      JSON.stringify({ language: 'en', theme: 'dark', closeToTray: false, ...this.settings }), { mode: 0o600 });
    const log = createWriteStream(join(this.folder, 'output.log'));
    await new Promise((resolve) => log.on('open', resolve));
    const xvfb = await startXvfb(this.network, this.computer, this.width, this.height, log);
    this.children.push(xvfb.child);
    this.xvfb = xvfb.child;
    this.display = xvfb.display;
    this.screen = new Screen(this.screenTool, this.network, this.computer, this.display);

    const env = {
      ...process.env,
      DISPLAY: this.display,
      HOME: join(this.folder, 'home'),
      XDG_DATA_HOME: join(this.folder, 'data'),
      XDG_CONFIG_HOME: join(this.folder, 'config'),
      XDG_RUNTIME_DIR: join(this.folder, 'runtime'),
      OVINDRA_PROFILE: this.name,
      OVINDRA_LOG: 'info,ovindra_lib=debug',
      QTWEBENGINE_REMOTE_DEBUGGING: String(DEBUGGING_PORT),
      ...this.env,
    };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    this.process = this.network.spawn(this.computer, [this.binary], { env, stdio: ['ignore', log, log] });
    this.children.push(this.process);
    this.socket = join(this.folder, 'debugging.sock');
    this.children.push(this.network.spawn(this.computer, [process.execPath, FORWARDER, this.socket, String(DEBUGGING_PORT)],
      { stdio: ['ignore', log, log] }));
    this.engine = await connectEngine(this.socket);
    this.page = await this.windowPage((url) => !url.includes('#/approval'), 'the main window');
    await this.page.getByTestId('own-id').waitFor({ timeout: 30000 });
    return this;
  }

  // The page of a window whose address satisfies `match`, once it is there.
  async windowPage(match, what, timeout = 30000) {
    const end = Date.now() + timeout;
    for (;;) {
      const page = this.engine.context.pages().find((p) => p.url().startsWith('zelvora://') && match(p.url()));
      if (page) return page;
      if (Date.now() > end) throw new Error(`${this.name}: ${what} did not open within ${timeout} ms`);
      await sleep(100);
    }
  }

  approvalPage(timeout) { return this.windowPage((url) => url.includes('#/approval'), 'the approval window', timeout); }

  async ownId() {
    return (await this.page.getByTestId('own-id').textContent()).replace(/\D/g, '');
  }

  // The whole display as the person at it sees it, into the run's screenshots folder.
  async screenshot(step) {
    const file = join(this.shots, `${step}-${this.name}.png`);
    await this.screen.shot(file, this.width, this.height);
    return file;
  }

  logs() {
    const folder = join(this.folder, 'data', 'app.zelvora.ovindra', 'logs', 'profiles', this.name);
    const daily = existsSync(folder) ? readdirSync(folder).sort().map((file) => readFileSync(join(folder, file), 'utf8')).join('') : '';
    const output = existsSync(join(this.folder, 'output.log')) ? readFileSync(join(this.folder, 'output.log'), 'utf8') : '';
    return `${daily}\n--- output ---\n${output}`;
  }

  // The Remote ID in the device file, which holds whatever page is shown.
  storedId() {
    return JSON.parse(readFileSync(join(this.dataFolder, 'device.json'), 'utf8')).remoteId;
  }

  history() {
    const file = join(this.dataFolder, 'history.json');
    return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
  }

  // Ends the program as the desktop would at log-out (SIGTERM), then everything it left.
  async stop() {
    await this.engine?.close();
    if (this.process && this.process.exitCode === null) {
      const exited = new Promise((resolve) => this.process.once('exit', resolve));
      try { process.kill(-this.process.pid, 'SIGTERM'); } catch { /* gone */ }
      await Promise.race([exited, sleep(5000)]);
    }
    this.kill();
  }

  kill() {
    for (const child of this.children.reverse()) endGroup(child);
    this.children = [];
  }
}
