// One browser and one headless driver for a test file, started before its cases and ended after
// them; `open` loads the page in a fresh context connected to that driver. `setUp(suite)` runs
// once both are up, before the first case. `env` may be a function, called when the driver starts.
import { after, before } from 'node:test';
import { launchBrowser, openApp } from './browser.mjs';
import { startDriver } from './harness-bridge.mjs';

export function appSuite({ files = {}, env = {}, setUp } = {}) {
  const suite = {
    open: (options = {}) => openApp(suite.browser, { ...options, connect: (context) => suite.bridge.attach(context) }),
  };
  before(async () => {
    suite.browser = await launchBrowser();
    Object.assign(suite, await startDriver(files, typeof env === 'function' ? await env() : env));
    await setUp?.(suite);
  });
  after(async () => {
    await suite.harness?.stop();
    await suite.browser?.close();
  });
  return suite;
}
