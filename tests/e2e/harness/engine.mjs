// Playwright on a program's Qt WebEngine through its remote-debugging port. The port listens on
// the loopback of the program's network namespace; a forwarder inside that namespace makes it a
// Unix socket, which crosses namespaces, and a small relay here speaks for Playwright. The relay
// also answers the one call Qt WebEngine refuses and Playwright insists on (the download
// behaviour of the default context, which the pages never use).
import { chromium } from 'playwright-core';
import WebSocket, { WebSocketServer } from 'ws';
import { request } from 'node:http';
import { fileURLToPath } from 'node:url';

export const FORWARDER = fileURLToPath(new URL('./forward.mjs', import.meta.url));
// Chromium itself, for the runs that compare with a Chromium-to-Chromium call.
export { chromium };

const ANSWERED_HERE = new Set(['Browser.setDownloadBehavior']);

function getJson(socketPath, path) {
  return new Promise((resolve, reject) => {
    const req = request({ socketPath, path, timeout: 2000 }, (res) => {
      let body = '';
      res.on('data', (chunk) => { body += chunk; });
      res.on('end', () => { try { resolve(JSON.parse(body)); } catch (error) { reject(error); } });
    });
    req.on('error', reject);
    req.on('timeout', () => req.destroy(new Error('no answer')));
    req.end();
  });
}

// Waits until the engine behind `socketPath` answers, at most `timeout` ms.
export async function engineVersion(socketPath, timeout) {
  const end = Date.now() + timeout;
  for (;;) {
    try { return await getJson(socketPath, '/json/version'); } catch (error) {
      if (Date.now() > end) throw new Error(`the engine's debugging port did not answer: ${error.message}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

export async function connectEngine(socketPath, timeout = 30000) {
  const version = await engineVersion(socketPath, timeout);
  const upstream = `ws+unix://${socketPath}:${new URL(version.webSocketDebuggerUrl).pathname}`;
  const relay = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false });
  await new Promise((resolve) => relay.on('listening', resolve));
  relay.on('connection', (client) => {
    const engine = new WebSocket(upstream, { perMessageDeflate: false, maxPayload: 512 * 1024 * 1024 });
    const early = [];
    engine.on('open', () => { for (const text of early.splice(0)) engine.send(text); });
    client.on('message', (data) => {
      const text = data.toString();
      const message = JSON.parse(text);
      if (ANSWERED_HERE.has(message.method)) {
        client.send(JSON.stringify({ id: message.id, sessionId: message.sessionId, result: {} }));
      } else if (engine.readyState === WebSocket.OPEN) {
        engine.send(text);
      } else {
        early.push(text);
      }
    });
    engine.on('message', (data) => client.send(data.toString()));
    engine.on('close', () => client.close());
    engine.on('error', () => client.close());
    client.on('close', () => engine.close());
  });
  const browser = await chromium.connectOverCDP(`ws://127.0.0.1:${relay.address().port}/`);
  return {
    browser,
    context: browser.contexts()[0],
    async close() {
      await browser.close().catch(() => {});
      relay.close();
    },
  };
}
