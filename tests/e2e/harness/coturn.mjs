// coturn on the services address of a routed network: STUN and TURN over UDP on 3478, with one
// long-term user whose password is made for the run. The password lives only in a private folder
// that the run removes (coturn's configuration); nothing here prints it.
import { randomBytes } from 'node:crypto';
import { createWriteStream, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { RELAY_IP, SERVICES_IP } from './network.mjs';
import { endGroup } from './program.mjs';

const PORT = 3478;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class Coturn {
  // folder: for its log; secrets: a private folder for its configuration and user database.
  constructor({ network, folder, secrets }) {
    Object.assign(this, { network, folder, secrets });
    this.username = 'zelvora';
    this.password = randomBytes(18).toString('base64url');
    this.logFile = join(folder, 'turn.log');
  }

  // What the rendezvous server hands out for this coturn.
  iceServers() {
    return [
      { urls: [`stun:${SERVICES_IP}:${PORT}`] },
      { urls: [`turn:${SERVICES_IP}:${PORT}?transport=udp`], username: this.username, credential: this.password },
    ];
  }

  // Starts it (again, after stop(), on the same port and with the same user); resolves once it
  // listens.
  async start(timeout = 10000) {
    mkdirSync(this.folder, { recursive: true, mode: 0o700 });
    mkdirSync(this.secrets, { recursive: true, mode: 0o700 });
    const config = join(this.secrets, 'turnserver.conf');
    // Allocations of one session never need more than a few ports; a small range keeps them easy to find in the log.
    writeFileSync(config, [
      `listening-ip=${SERVICES_IP}`, `relay-ip=${RELAY_IP}`, `listening-port=${PORT}`,
      'min-port=49152', 'max-port=49999', 'realm=zelvora.test', 'lt-cred-mech',
      `user=${this.username}:${this.password}`, 'fingerprint', 'no-tls', 'no-dtls', 'no-cli', 'no-multicast-peers',
      'relay-threads=1', `userdb=${join(this.secrets, 'turndb')}`, `pidfile=${join(this.secrets, 'turn.pid')}`, `log-file=${this.logFile}`, 'simple-log', 'no-stdout-log',
      '',
    ].join('\n'), { mode: 0o600 });
    const output = createWriteStream(join(this.folder, 'output.log'), { flags: 'a' });
    await new Promise((resolve) => output.on('open', resolve));
    this.child = this.network.spawn('router', ['turnserver', '-c', config], { stdio: ['ignore', output, output] });
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    const end = Date.now() + timeout;
    while (!this.listening()) {
      if (this.child.exitCode !== null || Date.now() > end) {
        endGroup(this.child);
        throw new Error(`coturn did not listen on ${SERVICES_IP}:${PORT} within ${timeout} ms`);
      }
      await Promise.race([exited, sleep(100)]);
    }
    return this;
  }

  listening() {
    return this.network.exec('router', ['ss', '-Hltn', `sport = :${PORT}`]).includes(`${SERVICES_IP}:${PORT}`);
  }

  // coturn's own log: usernames and addresses, never passwords.
  logs() {
    return existsSync(this.logFile) ? readFileSync(this.logFile, 'utf8') : '';
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null || this.child.signalCode !== null) return;
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    try { process.kill(-this.child.pid, 'SIGTERM'); } catch { /* gone */ }
    await Promise.race([exited, sleep(3000)]);
    endGroup(this.child);
  }
}
