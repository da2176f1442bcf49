// The two engines that answer in the browser interop runs, each inside a network namespace:
// headless Chromium through Playwright, and Qt WebEngine (the engine the viewer runs in) through
// the page program of tests/integration/rtc_interop, with the same evaluate and waitForFunction.
import { spawn, execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

// Qt WebEngine under its own X server in namespace `ns`, with Playwright's evaluate and
// waitForFunction: scripts go in on stdin, results come back through console messages.
export class WebEnginePage {
  constructor({ ns, binary, page }) {
    const env = { ...process.env };
    if (process.geteuid() === 0) env.QTWEBENGINE_CHROMIUM_FLAGS = '--no-sandbox';
    this.replies = new Map();
    this.nextId = 1;
    // Its own process group, so that xvfb-run's X server can be ended with it.
    this.child = spawn('ip', ['netns', 'exec', ns, 'xvfb-run', '-a', binary, page],
      { env, stdio: ['pipe', 'pipe', 'inherit'], detached: true });
    this.ready = new Promise((resolve, reject) => { this.loaded = (ok) => (ok ? resolve() : reject(new Error('the page did not load'))); });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      let reply;
      try { reply = JSON.parse(line); } catch { return; }
      if ('loaded' in reply) this.loaded(reply.loaded);
      else this.replies.get(reply.id)?.(reply);
    });
  }

  evaluate(fn, arg) {
    const id = this.nextId++;
    const script = `Promise.resolve().then(() => (${fn})(${JSON.stringify(arg ?? null)})).then(
      (value) => console.log('ZV ' + JSON.stringify({ id: ${id}, value })),
      (error) => console.log('ZV ' + JSON.stringify({ id: ${id}, error: String(error) })));`;
    return new Promise((resolve, reject) => {
      this.replies.set(id, (reply) => {
        this.replies.delete(id);
        if ('error' in reply) reject(new Error(reply.error));
        else resolve(reply.value);
      });
      this.child.stdin.write(`${script.replaceAll('\n', ' ')}\n`);
    });
  }

  async waitForFunction(fn, arg, { timeout }) {
    const end = Date.now() + timeout;
    while (!(await this.evaluate(fn, arg))) {
      if (Date.now() > end) throw new Error(`the page did not get there within ${timeout} ms`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  async close() {
    this.child.stdin.end();
    await Promise.race([this.exited, new Promise((resolve) => setTimeout(resolve, 5000))]);
    this.kill();
  }

  kill() {
    try { process.kill(-this.child.pid, 'SIGKILL'); } catch { /* already gone */ }
  }
}

// Playwright starts this instead of chromium, so the browser lives in namespace `ns`.
export function browserLauncher(ns, scratch) {
  const chromiumPath = execFileSync('which', ['chromium']).toString().trim();
  const launcher = join(scratch, `chromium-in-${ns}`);
  writeFileSync(launcher, `#!/bin/sh\nexec ip netns exec ${ns} ${chromiumPath} "$@"\n`, { mode: 0o755 });
  return launcher;
}
