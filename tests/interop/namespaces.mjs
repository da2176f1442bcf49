// The network namespaces of a runner: `ip` inside them, waiting for a veth's carrier, and
// removing them at the end.
import { execFileSync } from 'node:child_process';

export const ip = (...args) => execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });

// Blocks until the device in namespace `name` reports a carrier (at most 2 s).
export function waitForCarrier(name, device) {
  for (let tries = 0; !execFileSync('ip', ['-n', name, '-o', 'link', 'show', 'dev', device]).toString().includes('LOWER_UP'); ++tries) {
    if (tries === 100) throw new Error(`${device} in ${name} has no carrier`);
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 20);
  }
}

export function removeNamespaces(names) {
  for (const name of names) {
    try { ip('netns', 'del', name); } catch { /* never made */ }
  }
}
