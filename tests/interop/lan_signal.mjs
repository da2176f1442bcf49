// The viewer's end of a LAN signalling connection, for the end-to-end runs: it connects to the
// host, then relays JSON lines. Each line on stdin is one message to frame and send; each frame
// received comes out as one line on stdout, and {"type":"closed"} when the host closes.
// Frames: a 4-byte big-endian length, then the message's JSON text.
// Usage: node lan_signal.mjs <host address> <port>
import { connect } from 'node:net';
import { createInterface } from 'node:readline';

const [host, port] = process.argv.slice(2);
const socket = connect({ host, port: Number(port) });
let pending = Buffer.alloc(0);
const say = (object) => process.stdout.write(`${JSON.stringify(object)}\n`);

socket.on('connect', () => say({ type: 'connected' }));
socket.on('data', (chunk) => {
  pending = Buffer.concat([pending, chunk]);
  while (pending.length >= 4) {
    const length = pending.readUInt32BE(0);
    if (pending.length < 4 + length) break;
    process.stdout.write(`${pending.subarray(4, 4 + length).toString('utf8')}\n`);
    pending = pending.subarray(4 + length);
  }
});
socket.on('close', () => { say({ type: 'closed' }); process.exit(0); });
socket.on('error', (error) => say({ type: 'error', text: String(error) }));

createInterface({ input: process.stdin }).on('line', (line) => {
  const text = Buffer.from(line, 'utf8');
  const length = Buffer.alloc(4);
  length.writeUInt32BE(text.length);
  socket.write(Buffer.concat([length, text]));
});
process.stdin.on('end', () => socket.end());
