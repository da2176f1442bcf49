// An Xvfb of the test's own, for native parts that capture a screen, and a picture on it that
// keeps changing (the root window's colour, up to 30 times a second).
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';

// Numbers derived from the pid keep parallel suites' servers apart; the server writes its number
// on the pipe once it accepts connections. Without -noreset it would reset whenever its last
// client left, refusing connections meanwhile.
function startOn(number, width, height) {
  const server = spawn('Xvfb', [`:${number}`, '-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  return new Promise((done) => {
    let text = '';
    const timer = setTimeout(() => server.kill(), 10_000);
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        done(server);
      }
    });
    server.once('exit', () => {
      clearTimeout(timer);
      done(null);
    });
  });
}

export async function startXvfb(width = 1920, height = 1080) {
  const base = 5000 + (process.pid % 20000) * 3;
  let server = null;
  let number = base - 1;
  while (!server && ++number < base + 12) {
    if (!existsSync(`/tmp/.X${number}-lock`) && !existsSync(`/tmp/.X11-unix/X${number}`)) server = await startOn(number, width, height);
  }
  if (!server) throw new Error('cannot start Xvfb');
  const display = `:${number}`;
  let moving = false;
  let step = 0;
  // One painter at a time: a new client per frame would pile up under load and fill the server's
  // client table, so that the program under test could not connect.
  const paint = () => {
    if (!moving) return;
    step += 1;
    const colour = ['#ff00ff', '#00ff00', '#2040ff', '#ffcc00'][step % 4];
    spawn('xsetroot', ['-display', display, '-solid', colour], { stdio: 'ignore' }).once('exit', () => setTimeout(paint, 33));
  };
  return {
    display,
    startMoving() {
      moving = true;
      paint();
    },
    stop() {
      moving = false;
      server.kill();
    },
  };
}
