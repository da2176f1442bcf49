// Inside a program's network namespace: a Unix socket whose connections go on to a TCP port of
// this namespace's loopback. Usage: node forward.mjs <socket path> <port>
import { createServer, connect } from 'node:net';
import { rmSync } from 'node:fs';

const [socketPath, port] = process.argv.slice(2);
rmSync(socketPath, { force: true });
createServer((client) => {
  const target = connect(Number(port), '127.0.0.1');
  client.pipe(target).pipe(client);
  const end = () => { client.destroy(); target.destroy(); };
  client.on('error', end);
  target.on('error', end);
  client.on('close', end);
  target.on('close', end);
}).listen(socketPath);
