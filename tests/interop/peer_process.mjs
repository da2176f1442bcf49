// A program under test that speaks JSON lines: commands on its stdin, events on its stdout.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export class PeerProcess {
  constructor(argv, name) {
    this.name = name;
    this.events = [];
    this.waiters = [];
    this.stderr = '';
    this.child = spawn(argv[0], argv.slice(1), { stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stderr.on('data', (chunk) => { this.stderr += chunk; });
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const event = JSON.parse(line);
      event.seenAt = performance.now();
      if (event.event === 'error') console.error(`${name}:`, event.text);
      this.events.push(event);
      this.waiters = this.waiters.filter((waiter) => !waiter());
    });
  }

  send(command) { this.child.stdin.write(`${JSON.stringify(command)}\n`); }

  // The first event from `from` on that satisfies `match`.
  next(match, { from = 0, timeout = 15000, what = 'an event' } = {}) {
    return new Promise((resolve, reject) => {
      const look = () => {
        const found = this.events.slice(from).find(match);
        if (found) { clearTimeout(timer); resolve(found); return true; }
        return false;
      };
      const seen = () => this.events.slice(from).filter((e) => e.event !== 'message').map((e) => e.state ?? e.event).join(' ');
      const timer = setTimeout(() => reject(new Error(`no ${what} from the ${this.name} within ${timeout} ms (saw: ${seen()}); stderr: ${this.stderr.slice(-2000)}`)), timeout);
      if (!look()) this.waiters.push(look);
    });
  }

  messages(from = 0) { return this.events.slice(from).filter((e) => e.event === 'message').map((e) => e.text); }

  end() {
    if (this.child.exitCode === null) this.child.kill('SIGKILL');
  }
}
