// The services of a routed network: the rendezvous double on the services address and, with
// TURN, coturn beside it, whose STUN and TURN addresses the double hands out as the sessions'
// ICE servers.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Coturn } from './coturn.mjs';
import { RendezvousServer } from './rendezvous.mjs';

export class Services {
  // folder: for their logs; secrets: a private folder for coturn's password, which the caller
  // removes.
  constructor({ network, build, folder, secrets, turn }) {
    Object.assign(this, { network, build, folder, secrets, turn });
    this.server = null;
    this.coturn = null;
  }

  async start() {
    let iceServersFile;
    if (this.turn) {
      this.coturn = new Coturn({ network: this.network, folder: join(this.folder, 'coturn'), secrets: join(this.secrets, 'coturn') });
      await this.coturn.start();
      iceServersFile = join(this.secrets, 'coturn', 'ice-servers.json');
      writeFileSync(iceServersFile, JSON.stringify(this.coturn.iceServers()), { mode: 0o600 });
    }
    this.server = new RendezvousServer({
      network: this.network, binary: join(this.build, 'tests', 'tools', 'rendezvous_double', 'rendezvous-double'),
      folder: join(this.folder, 'server'), iceServersFile,
    });
    await this.server.start();
    return this;
  }

  // What a program needs to sign in to the server.
  programOptions() {
    return { settings: { serverUrl: this.server.url }, env: { SSL_CERT_FILE: this.server.caFile } };
  }

  async stop() {
    await this.server?.stop();
    await this.coturn?.stop();
  }
}
