// The networks of an end-to-end run, made of network namespaces named after this process and
// removed again: one LAN segment (a bridge), or two segments joined by a router that also
// carries the services (rendezvous double, coturn) on an address of its own.
import { execFileSync, spawn } from 'node:child_process';

const run = (argv, input) => execFileSync(argv[0], argv.slice(1), { input, stdio: ['pipe', 'pipe', 'pipe'] }).toString();
const ip = (...args) => run(['ip', ...args]);

export const SERVICES_IP = '192.0.0.1';
// coturn's relayed addresses: an address of their own, so that the program's TURN client, which
// never asks its server for a permission to the server's own address, can reach another relay.
export const RELAY_IP = '192.0.0.2';

export class Network {
  // kind: 'lan' (computers 192.0.2.1, .2, … on one bridge) or 'routed' (computer i alone on
  // 10.(66+i).0.2/24 behind the router at 10.(66+i).0.1, the services at 192.0.0.1 and 192.0.0.2).
  constructor(kind, names) {
    this.kind = kind;
    this.tag = `ze${process.pid}`;
    this.namespaces = [];
    this.computers = new Map();
    try {
      if (kind === 'lan') this.makeLan(names);
      else this.makeRouted(names);
    } catch (error) {
      this.remove();
      throw new Error(`cannot make the ${kind} network: ${error.stderr?.toString() || error.message}`);
    }
  }

  addNamespace(name) {
    ip('netns', 'add', name);
    this.namespaces.push(name);
    ip('-n', name, 'link', 'set', 'lo', 'up');
    return name;
  }

  makeLan(names) {
    const hub = this.addNamespace(`${this.tag}hub`);
    ip('-n', hub, 'link', 'add', 'br0', 'type', 'bridge');
    ip('-n', hub, 'link', 'set', 'br0', 'up');
    names.forEach((name, i) => {
      const ns = this.addNamespace(`${this.tag}${name}`);
      const address = `192.0.2.${i + 1}`;
      ip('link', 'add', 'eth0', 'netns', ns, 'type', 'veth', 'peer', 'name', `p${i}`, 'netns', hub);
      ip('-n', hub, 'link', 'set', `p${i}`, 'master', 'br0', 'up');
      ip('-n', ns, 'addr', 'add', `${address}/24`, 'dev', 'eth0');
      ip('-n', ns, 'link', 'set', 'eth0', 'up');
      // The engine gathers no candidate without a default route.
      ip('-n', ns, 'route', 'add', 'default', 'dev', 'eth0');
      this.computers.set(name, { ns, address });
    });
    this.waitForCarrier();
  }

  makeRouted(names) {
    const router = this.addNamespace(`${this.tag}rt`);
    this.router = router;
    ip('-n', router, 'addr', 'add', `${SERVICES_IP}/32`, 'dev', 'lo');
    ip('-n', router, 'addr', 'add', `${RELAY_IP}/32`, 'dev', 'lo');
    run(['ip', 'netns', 'exec', router, 'sysctl', '-q', '-w', 'net.ipv4.ip_forward=1']);
    names.forEach((name, i) => {
      const ns = this.addNamespace(`${this.tag}${name}`);
      const subnet = `10.${66 + i}.0`;
      ip('link', 'add', 'eth0', 'netns', ns, 'type', 'veth', 'peer', 'name', `r${i}`, 'netns', router);
      ip('-n', ns, 'addr', 'add', `${subnet}.2/24`, 'dev', 'eth0');
      ip('-n', router, 'addr', 'add', `${subnet}.1/24`, 'dev', `r${i}`);
      ip('-n', ns, 'link', 'set', 'eth0', 'up');
      ip('-n', router, 'link', 'set', `r${i}`, 'up');
      ip('-n', ns, 'route', 'add', 'default', 'via', `${subnet}.1`);
      this.computers.set(name, { ns, address: `${subnet}.2` });
    });
    this.waitForCarrier();
  }

  waitForCarrier() {
    for (const { ns } of this.computers.values()) {
      for (let tries = 0; !ip('-n', ns, '-o', 'link', 'show', 'dev', 'eth0').includes('LOWER_UP'); ++tries) {
        if (tries === 250) throw new Error(`eth0 in ${ns} has no carrier`);
        Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 20);
      }
    }
  }

  namespace(name) { return this.computers.get(name).ns; }
  address(name) { return this.computers.get(name).address; }

  // A program inside a computer's namespace (or the router's), in a process group of its own.
  spawn(where, argv, options = {}) {
    const ns = where === 'router' ? this.router : this.namespace(where);
    return spawn('ip', ['netns', 'exec', ns, ...argv], { detached: true, ...options });
  }

  exec(where, argv, input) {
    const ns = where === 'router' ? this.router : this.namespace(where);
    return run(['ip', 'netns', 'exec', ns, ...argv], input);
  }

  // Every packet in and out of the computer is dropped until restore(); its interface stays up,
  // as when a cable further along is pulled. With udpOnly the media and ICE go, while TCP (the
  // server connection) still passes, as behind a firewall that starts to drop UDP.
  cut(name, { udpOnly = false } = {}) {
    const match = udpOnly ? 'meta l4proto udp ' : '';
    this.exec(name, ['nft', '-f', '-'],
      `table inet zelvora_cut {\n chain in { type filter hook input priority -10; iifname "eth0" ${match}drop; }\n` +
      ` chain out { type filter hook output priority -10; oifname "eth0" ${match}drop; }\n}\n`);
  }

  restore(name) {
    this.exec(name, ['nft', 'delete', 'table', 'inet', 'zelvora_cut']);
  }

  remove() {
    for (const ns of this.namespaces.reverse()) {
      try { ip('netns', 'del', ns); } catch { /* already gone */ }
    }
    this.namespaces = [];
  }
}
