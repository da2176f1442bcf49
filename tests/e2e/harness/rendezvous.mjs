// The tests' rendezvous server (rendezvous-double) on the services address of a routed network,
// with TLS: the programs trust its CA through SSL_CERT_FILE.
import { createWriteStream, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { SERVICES_IP } from './network.mjs';
import { endGroup } from './program.mjs';

const PORT = 3477;

export class RendezvousServer {
  // iceServersFile: the ICE server list to hand out (its own default without it).
  constructor({ network, binary, folder, iceServersFile }) {
    Object.assign(this, { network, binary, folder, iceServersFile });
  }

  // Resolves once it listens, to { url, caFile }.
  async start(timeout = 15000) {
    mkdirSync(this.folder, { recursive: true, mode: 0o700 });
    const log = createWriteStream(join(this.folder, 'output.log'));
    await new Promise((resolve) => log.on('open', resolve));
    const iceServers = this.iceServersFile ? ['--ice-servers', this.iceServersFile] : [];
    this.child = this.network.spawn('router',
      [this.binary, '--listen', `${SERVICES_IP}:${PORT}`, '--tls', '--folder', this.folder, ...iceServers],
      { stdio: ['pipe', 'pipe', log] });
    this.lines = [];
    this.waiting = null;
    let written = '';
    this.child.stdout.on('data', (chunk) => {
      written += chunk;
      for (let end; (end = written.indexOf('\n')) >= 0; written = written.slice(end + 1)) this.lines.push(written.slice(0, end));
      this.waiting?.();
    });
    this.child.on('exit', () => this.waiting?.());
    const line = await this.nextLine('listen', timeout);
    const [word, url, caFile] = line.trim().split(' ');
    if (word !== 'listening' || !url?.startsWith('https://') || !caFile) throw new Error(`rendezvous-double said: ${line}`);
    Object.assign(this, { url, caFile });
    return this;
  }

  // Its next line on standard output.
  async nextLine(what, timeout) {
    const end = Date.now() + timeout;
    while (!this.lines.length) {
      if (this.child.exitCode !== null || this.child.signalCode !== null) throw new Error(`rendezvous-double ended before it did ${what}`);
      if (Date.now() > end) throw new Error(`rendezvous-double did not ${what} within ${timeout} ms`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, end - Date.now());
        this.waiting = () => { clearTimeout(timer); resolve(); };
      });
    }
    return this.lines.shift();
  }

  // The server goes down: every connection ends and nothing listens until comeBack(), which
  // listens again on the same address with the accounts and sessions it knew.
  async goDown(timeout = 5000) {
    this.child.stdin.write('stop\n');
    const line = await this.nextLine('stop', timeout);
    if (line !== 'stopped') throw new Error(`rendezvous-double said: ${line}`);
  }

  async comeBack(timeout = 5000) {
    this.child.stdin.write('start\n');
    const line = await this.nextLine('listen again', timeout);
    if (line !== `listening ${this.url}`) throw new Error(`rendezvous-double said: ${line}`);
  }

  logs() {
    const file = join(this.folder, 'output.log');
    return existsSync(file) ? readFileSync(file, 'utf8') : '';
  }

  // It ends at the end of its standard input; whatever is left after a moment is ended by force.
  async stop() {
    if (!this.child || this.child.exitCode !== null || this.child.signalCode !== null) return;
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.stdin.end();
    await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 3000))]);
    endGroup(this.child);
  }
}
