// Sends junk and truncated datagrams at one address as fast as this process can for a while:
// random bytes, and headers that look like STUN, ChannelData, DTLS and RTP.
// Usage: node flood.mjs <IPv4> <port> <milliseconds>
import dgram from 'node:dgram';
import { randomBytes } from 'node:crypto';

const [address, port, duration] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4])];
const looks = [
  () => randomBytes(1 + Math.floor(Math.random() * 1400)),
  () => Buffer.concat([Buffer.from([0x00, 0x01, 0x00, 0x08, 0x21, 0x12, 0xa4, 0x42]), randomBytes(Math.floor(Math.random() * 16))]),
  () => Buffer.concat([Buffer.from([0x40, 0x00, 0x04, 0x00]), randomBytes(Math.floor(Math.random() * 8))]),
  () => Buffer.concat([Buffer.from([0x16, 0xfe, 0xfd]), randomBytes(Math.floor(Math.random() * 40))]),
  () => Buffer.concat([Buffer.from([0x80, 0xc8]), randomBytes(Math.floor(Math.random() * 30))]),
  () => Buffer.alloc(0),
];
const socket = dgram.createSocket('udp4');
const end = Date.now() + duration;
let sent = 0;
while (Date.now() < end) {
  await Promise.all(Array.from({ length: 256 }, () => new Promise((resolve) => {
    socket.send(looks[sent++ % looks.length](), port, address, resolve);
  })));
}
socket.close();
console.log(JSON.stringify({ sent }));
