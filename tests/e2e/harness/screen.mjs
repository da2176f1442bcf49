// The screen tool on one program's display: paint the time, read it back, read pointer and keys,
// and take a picture of the whole display.
import { spawn } from 'node:child_process';

export class Screen {
  constructor(tool, network, computer, display) {
    Object.assign(this, { tool, network, computer, display });
    this.painter = null;
  }

  run(argv, timeout = 30000) {
    return new Promise((resolve, reject) => {
      const child = this.network.spawn(this.computer, argv, { stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '';
      let err = '';
      child.stdout.on('data', (chunk) => { out += chunk; });
      child.stderr.on('data', (chunk) => { err += chunk; });
      const timer = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } }, timeout);
      child.on('exit', (code) => {
        clearTimeout(timer);
        if (code === 0) resolve(out);
        else reject(new Error(`${argv.join(' ')} failed (${code}): ${out.slice(-500)} ${err.slice(-500)}`));
      });
    });
  }

  // With `moving`, bands scroll over the rest of the screen. `paints` keeps what was painted when
  // ({code, doneUs}), for the benchmark's timeline.
  startPainting({ rate = 60, band = 48, moving = false } = {}) {
    this.paints = [];
    this.painter = this.network.spawn(this.computer,
      [this.tool, 'paint', this.display, '--rate', String(rate), '--band', String(band), '--moving', moving ? '1' : '0'],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    let partial = '';
    this.painter.stdout.on('data', (chunk) => {
      const lines = (partial + chunk).split('\n');
      partial = lines.pop();
      for (const line of lines) this.paints.push(JSON.parse(line));
      // The last ten minutes at most: an end-to-end run can paint for hours.
      if (this.paints.length > 1200 * rate) this.paints.splice(0, this.paints.length - 600 * rate);
    });
  }

  stopPainting() {
    if (this.painter) try { process.kill(-this.painter.pid, 'SIGKILL'); } catch { /* gone */ }
    this.painter = null;
  }

  // The ages of `count` new times that the display showed; fails when it shows none.
  async readTimes(count, timeout = 20) {
    const out = await this.run([this.tool, 'grab', this.display, '--distinct', String(count), '--timeout', String(timeout)], (timeout + 10) * 1000);
    return out.trim().split('\n').map((line) => JSON.parse(line));
  }

  // Measures for `seconds`: the summary line, the ages and each new time with when it was seen.
  async measure(seconds) {
    const out = await this.run([this.tool, 'grab', this.display, '--seconds', String(seconds), '--timeout', '20'], (seconds + 40) * 1000);
    const lines = out.trim().split('\n').map((line) => JSON.parse(line));
    const shown = lines.filter((l) => 'ageMs' in l);
    return { ages: shown.map((l) => l.ageMs), seen: shown.map(({ code, seenUs }) => ({ code, seenUs })), summary: lines.at(-1) };
  }

  // Every big window over the whole screen, as a window manager's full screen.
  async fill() { await this.run([this.tool, 'fill', this.display]); }

  async probe() { return JSON.parse(await this.run([this.tool, 'probe', this.display])); }

  async shot(file, width, height) {
    await this.run(['ffmpeg', '-loglevel', 'error', '-y', '-f', 'x11grab', '-video_size', `${width}x${height}`, '-i', this.display,
      '-frames:v', '1', file]);
  }
}
