// The tests' rendezvous server (rendezvous-double) on the services address of a routed network,
// with TLS: the programs trust its CA through SSL_CERT_FILE.
import { createWriteStream, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { SERVICES_IP } from './network.mjs';
import { endGroup } from './program.mjs';

const PORT = 3477;

export class RendezvousServer {
  constructor({ network, binary, folder }) {
    Object.assign(this, { network, binary, folder });
  }

  // Resolves once it listens, to { url, caFile }.
  async start(timeout = 15000) {
    mkdirSync(this.folder, { recursive: true, mode: 0o700 });
    const log = createWriteStream(join(this.folder, 'output.log'));
    await new Promise((resolve) => log.on('open', resolve));
    this.child = this.network.spawn('router',
      [this.binary, '--listen', `${SERVICES_IP}:${PORT}`, '--tls', '--folder', this.folder],
      { stdio: ['pipe', 'pipe', log] });
    const line = await new Promise((resolve, reject) => {
      let written = '';
      const timer = setTimeout(() => reject(new Error(`rendezvous-double did not listen within ${timeout} ms`)), timeout);
      this.child.stdout.on('data', (chunk) => {
        written += chunk;
        if (written.includes('\n')) { clearTimeout(timer); resolve(written.split('\n')[0]); }
      });
      this.child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`rendezvous-double ended (${code}) before it listened`)); });
    });
    const [word, url, caFile] = line.trim().split(' ');
    if (word !== 'listening' || !url?.startsWith('https://') || !caFile) throw new Error(`rendezvous-double said: ${line}`);
    Object.assign(this, { url, caFile });
    return this;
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
