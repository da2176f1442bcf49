// Refuses a build that Qt WebEngine's Chromium 102 could not run, so nothing that only a newer
// test browser draws can slip through: the file set, the entry document, the stylesheet's
// features (also CSS text carried inside the script) and the script's syntax and built-ins.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import postcss from 'postcss';

const dist = process.argv[2] ?? 'dist';
const problems = [];
const fail = (message) => problems.push(message);

function listFiles(folder, prefix = '') {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? listFiles(join(folder, entry.name), `${prefix}${entry.name}/`) : [`${prefix}${entry.name}`],
  );
}

// The file table the shell embeds: exactly these seven kinds, eight-character hashes.
const expected = [
  /^assets\/index-[\w-]{8}\.js$/,
  /^assets\/index-[\w-]{8}\.css$/,
  /^assets\/inter-latin-wght-[\w-]{8}\.woff2$/,
  /^assets\/inter-latin-ext-wght-[\w-]{8}\.woff2$/,
  /^assets\/noto-sans-variable-[\w-]{8}\.woff2$/,
  /^assets\/noto-sans-variable-italic-[\w-]{8}\.woff2$/,
  /^index\.html$/,
];
const files = listFiles(dist).sort();
if (files.length !== expected.length) fail(`expected ${expected.length} files in ${dist}, found ${files.length}: ${files.join(', ')}`);
for (const pattern of expected) {
  if (files.filter((file) => pattern.test(file)).length !== 1) fail(`no single file matches ${pattern}`);
}
const script = files.find((file) => file.endsWith('.js'));
const stylesheet = files.find((file) => file.endsWith('.css'));

const html = readFileSync(join(dist, 'index.html'), 'utf8');
for (const tag of html.match(/<script\b[^>]*>[\s\S]*?<\/script>/g) ?? []) {
  if (!/\bsrc=/.test(tag) || !/>\s*<\/script>$/.test(tag)) fail(`inline script in index.html: ${tag.slice(0, 80)}`);
}
if (/<style\b/.test(html) || /\sstyle=/.test(html)) fail('inline style in index.html');
if (!html.includes(`<script type="module" crossorigin src="/${script}">`)) fail('index.html does not load the page script as a module');
if (!html.includes(`<link rel="stylesheet" crossorigin href="/${stylesheet}">`)) fail('index.html does not load the stylesheet');

const cssRules = {
  atRules: ['container', 'scope', 'starting-style', 'position-try', 'view-transition'],
  properties: [
    'container', 'container-type', 'container-name', 'text-wrap', 'text-wrap-mode', 'text-wrap-style',
    'translate', 'rotate', 'scale', 'field-sizing', 'anchor-name', 'position-anchor', 'scrollbar-color',
    'scrollbar-width', 'view-transition-name', 'interpolate-size', 'hyphenate-character',
  ],
  functions: /\b(color-mix|oklch|oklab|lab|lch|color|light-dark|round|mod|rem|anchor|sin|cos|tan|pow|sqrt|exp|abs|sign)\(/i,
  units: /\d(dvh|svh|lvh|dvw|svw|lvw|dvi|dvb|svi|svb|lvi|lvb|cqw|cqh|cqi|cqb|cqmin|cqmax|lh|rlh)\b/,
  selectors: /:has\(|:user-(valid|invalid)|:popover-open|&/,
  rangeMedia: /\((width|height|inline-size|block-size)\s*[<>=]/,
};

function checkCss(text, where) {
  const root = postcss.parse(text);
  root.walkAtRules((rule) => {
    if (cssRules.atRules.includes(rule.name)) fail(`${where}: @${rule.name} ${rule.params}`);
    if (rule.name === 'media' && cssRules.rangeMedia.test(rule.params)) fail(`${where}: range media query ${rule.params}`);
  });
  root.walkRules((rule) => {
    // Escaped characters belong to class names (Tailwind's "[&_svg]:h-4"), not to the selector.
    if (cssRules.selectors.test(rule.selector.replace(/\\./g, ''))) fail(`${where}: selector ${rule.selector}`);
  });
  root.walkDecls((decl) => {
    const property = decl.prop.toLowerCase();
    if (cssRules.properties.includes(property)) fail(`${where}: property ${decl.prop}: ${decl.value}`);
    if (!property.startsWith('--') || decl.value.includes('(')) {
      const value = decl.value.replace(/url\([^)]*\)/g, '');
      if (cssRules.functions.test(value)) fail(`${where}: ${decl.prop}: ${decl.value}`);
      if (cssRules.units.test(value)) fail(`${where}: unit in ${decl.prop}: ${decl.value}`);
    }
  });
}

checkCss(readFileSync(join(dist, stylesheet), 'utf8'), stylesheet);

// Libraries may carry CSS inside the script (toasts inject theirs); look for the same features.
const bundle = readFileSync(join(dist, script), 'utf8');
const cssInScript = [/color-mix\(/, /oklch\(/, /oklab\(/, /@container\b/, /container-type\s*:/, /text-wrap\s*:/, /:has\(/, /@starting-style/];
for (const pattern of cssInScript) {
  if (pattern.test(bundle)) fail(`${script}: carries ${pattern}`);
}

// Syntax and built-ins against the browserslist data for Chromium 102. es-check knows built-ins
// only by their method names: the one `toSorted` the bundle calls is that of the ordered map in
// the select menu's item collection, not Array's, so that feature is left to the source check
// below, which keeps our own code off Array's newer copying methods.
const ownSource = listFiles('src').filter((file) => /\.tsx?$/.test(file));
for (const file of ownSource) {
  const text = readFileSync(join('src', file), 'utf8');
  if (/\.(toSorted|toReversed|toSpliced|with)\(/.test(text)) fail(`src/${file}: uses a copying array method Chromium 102 lacks`);
}
try {
  execFileSync(
    process.execPath,
    [
      'node_modules/es-check/lib/cli/index.js', 'checkBrowser', '--browserslistQuery', 'chrome 102', '--module',
      '--checkFeatures', '--ignore', 'ArrayToSorted', join(dist, script),
    ],
    { stdio: 'pipe' },
  );
} catch (error) {
  fail(`es-check refused ${script}:\n${error.stdout}${error.stderr}`);
}

if (problems.length) {
  console.error(`compat check failed:\n- ${problems.join('\n- ')}`);
  process.exit(1);
}
console.log(`compat check: ${files.length} files fit Chromium 102`);
