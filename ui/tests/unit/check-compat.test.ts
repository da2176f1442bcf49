import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, test } from 'vitest';

// A minimal build in the shape the shell embeds, which each case spoils in one way.
function fixture(changes: { css?: string; js?: string; html?: string; extra?: string } = {}): string {
  const dist = mkdtempSync(join(tmpdir(), 'zelvora-compat-'));
  mkdirSync(join(dist, 'assets'));
  const files: Record<string, string> = {
    'assets/index-AbCd1234.js': changes.js ?? 'export const ready = [1, 2].at(-1);\n',
    'assets/index-EfGh5678.css': changes.css ?? '.a{color:rgb(14 99 230/.22)}@media (min-width:40rem){.b{gap:2px}}\n',
    'assets/inter-latin-wght-Aa000000.woff2': 'font',
    'assets/inter-latin-ext-wght-Bb000000.woff2': 'font',
    'assets/noto-sans-variable-Cc000000.woff2': 'font',
    'assets/noto-sans-variable-italic-Dd000000.woff2': 'font',
    'index.html':
      changes.html ??
      '<!doctype html><html><head><script type="module" crossorigin src="/assets/index-AbCd1234.js"></script>' +
        '<link rel="stylesheet" crossorigin href="/assets/index-EfGh5678.css"></head><body><div id="root"></div></body></html>',
  };
  if (changes.extra) files[changes.extra] = 'x';
  for (const [path, text] of Object.entries(files)) writeFileSync(join(dist, path), text);
  made.push(dist);
  return dist;
}

const made: string[] = [];
afterEach(() => made.splice(0).forEach((dist) => rmSync(dist, { recursive: true, force: true })));

function check(dist: string): { ok: boolean; output: string } {
  try {
    return { ok: true, output: execFileSync(process.execPath, ['scripts/check-compat.mjs', dist], { encoding: 'utf8', stdio: 'pipe' }) };
  } catch (error) {
    const failure = error as { stdout: string; stderr: string };
    return { ok: false, output: failure.stdout + failure.stderr };
  }
}

describe('the Chromium 102 check', () => {
  test('passes a build that fits', () => {
    expect(check(fixture())).toMatchObject({ ok: true });
  });

  test.each([
    ['container queries', { css: '@container (min-width: 42rem){.a{gap:1px}}' }, '@container'],
    ['color-mix()', { css: '.a{background:color-mix(in srgb,red 22%,transparent)}' }, 'color-mix'],
    ['text-wrap', { css: 'h1{text-wrap:balance}' }, 'text-wrap'],
    ['oklch colours', { css: '.a{color:oklch(60% .1 250)}' }, 'oklch'],
    ['the :has() selector', { css: '.a:has(.b){color:red}' }, ':has'],
    ['CSS carried in the script', { js: 'export const css = ".a{color:color-mix(in srgb, red, blue)}";\n' }, 'color-mix'],
    ['built-ins newer than Chromium 102', { js: 'export const groups = Object.groupBy([3, 1], (n) => n % 2);\n' }, 'es-check'],
    ['syntax newer than Chromium 102', { js: 'export const letters = /[\\p{L}--[a-z]]/v;\n' }, 'es-check'],
    ['an eighth file', { extra: 'assets/extra-Zz000000.js' }, 'expected 7 files'],
    ['an inline script', { html: '<script>alert(1)</script><script type="module" crossorigin src="/assets/index-AbCd1234.js"></script><link rel="stylesheet" crossorigin href="/assets/index-EfGh5678.css">' }, 'inline script'],
  ])('refuses %s', (_, changes, reason) => {
    const result = check(fixture(changes));
    expect(result.ok).toBe(false);
    expect(result.output).toContain(reason);
  });
});
