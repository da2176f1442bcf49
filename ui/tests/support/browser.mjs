// Debian's Chromium driven by Playwright, with the built page served from dist/ at a fixed
// origin without any socket. Every page records its errors, dialogs and policy violations, and
// `close` fails the test when there were any.
import assert from 'node:assert/strict';
import { accessSync, constants, mkdirSync, readFileSync } from 'node:fs';
import { delimiter, dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const dist = resolve(here, '../../dist');
export const shots = resolve(here, '../../test-results');
export const origin = 'http://zelvora.localhost';
export const tables = Object.fromEntries(
  ['uz', 'ru', 'en'].map((lang) => [lang, JSON.parse(readFileSync(resolve(here, `../../src/i18n/locales/${lang}.json`), 'utf8'))]),
);
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

export function findOnPath(name) {
  for (const folder of (process.env.PATH ?? '').split(delimiter)) {
    try {
      accessSync(join(folder, name), constants.X_OK);
      return join(folder, name);
    } catch {
      // not in this folder
    }
  }
  throw new Error(`${name} is not on PATH`);
}

export async function launchBrowser() {
  mkdirSync(shots, { recursive: true });
  return chromium.launch({
    executablePath: findOnPath('chromium'),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// `connect(context)` installs the shell facility (a fake or the driver's bridge) before the page
// loads. The page may use the clipboard, and the test may read it back. With `clock` the page's
// time is Playwright's controlled clock from the start.
export async function openApp(browser, { connect, hash = '', colorScheme = 'light', viewport = { width: 1120, height: 720 }, clock = false } = {}) {
  const context = await browser.newContext({ viewport, colorScheme });
  if (clock) await context.clock.install();
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== origin) return route.abort();
    const path = url.pathname === '/' ? '/index.html' : url.pathname;
    try {
      const body = readFileSync(join(dist, path));
      return route.fulfill({ status: 200, body, contentType: types[extname(path)] ?? 'application/octet-stream' });
    } catch {
      return route.fulfill({ status: 404, body: '' });
    }
  });
  await context.addInitScript(() => {
    window.__problems = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__problems.push(`CSP ${e.violatedDirective} ${e.blockedURI}`));
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  await connect?.(context);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => message.type() === 'error' && problems.push(`console: ${message.text()}`));
  page.on('dialog', (dialog) => {
    problems.push(`dialog: ${dialog.message()}`);
    void dialog.dismiss();
  });
  await page.goto(`${origin}/index.html${hash}`);
  const close = async () => {
    if (!page.isClosed()) problems.push(...(await page.evaluate(() => window.__problems)));
    await context.close();
    assert.deepEqual(problems, [], 'the page ran without errors, dialogs or policy violations');
  };
  return { page, context, close };
}

const fakeShellSource = readFileSync(resolve(here, 'fake-shell.js'), 'utf8').replace(/^export /gm, '');

// Installs the fake shell, answering from `responses`; the test reaches it as window.__fake.
export function fakeShell(responses) {
  return (context) =>
    context.addInitScript({ content: `${fakeShellSource}\nwindow.__fake = installFakeShell(window, ${JSON.stringify(responses)});` });
}

export async function screenshot(page, name) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}
