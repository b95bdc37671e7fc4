// Checks a built front end against the budgets and the content security policy's rules, and
// writes the sizes. Fails (exit 1) when a window's scripts are over budget, when a page holds an
// inline script, or when a bundle holds eval, new Function or Function(.
//
//   node scripts/check-bundle.mjs <dist> [sizes.txt]
import { readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { gzipSync } from 'node:zlib';

export const BUDGETS = { main: 40 * 1024, tray: 15 * 1024, quick_log: 15 * 1024, meeting: 15 * 1024 };
const ENTRIES = {
  main: 'src/windows/main/main.tsx',
  tray: 'src/windows/tray/tray.tsx',
  quick_log: 'src/windows/quick-log/quick-log.tsx',
  meeting: 'src/windows/meeting/meeting.tsx',
};
const BOOT = 'index.html';
const FORBIDDEN = [
  [/\beval\s*\(/, 'eval('],
  [/\bnew\s+Function\b/, 'new Function'],
  [/(?<![\w$.])Function\s*\(/, 'Function('],
];

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

// The chunks a manifest entry loads before it runs: itself and its static imports, transitively.
function closure(manifest, key, seen = new Set()) {
  if (seen.has(key)) return seen;
  const chunk = manifest[key];
  if (!chunk) throw new Error(`no chunk for ${key} in the manifest`);
  seen.add(key);
  for (const imported of chunk.imports ?? []) closure(manifest, imported, seen);
  return seen;
}

// Inline scripts: any <script> without a src, or with content between its tags.
export function inlineScripts(html) {
  const found = [];
  for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
    if (!/\bsrc\s*=/.test(m[1]) || m[2].trim() !== '') found.push(m[0].slice(0, 80));
  }
  return found;
}

export function forbiddenCalls(source) {
  return FORBIDDEN.filter(([re]) => re.test(source)).map(([, name]) => name);
}

export function check(dist) {
  const problems = [];
  const manifestPath = join(dist, '.vite', 'manifest.json');
  const manifest = JSON.parse(readFileSync(manifestPath, 'utf8'));
  for (const path of files(dist)) {
    const rel = relative(dist, path);
    if (rel.startsWith('.vite')) continue;
    if (path.endsWith('.html')) {
      for (const s of inlineScripts(readFileSync(path, 'utf8'))) problems.push(`${rel}: inline script ${s}`);
    }
    if (path.endsWith('.js')) {
      for (const name of forbiddenCalls(readFileSync(path, 'utf8'))) problems.push(`${rel}: holds ${name}`);
    }
  }
  const gz = (file) => gzipSync(readFileSync(join(dist, file)), { level: 9 }).length;
  const sizes = {};
  for (const [window, entry] of Object.entries(ENTRIES)) {
    const chunks = new Set([...closure(manifest, BOOT), ...closure(manifest, entry)]);
    const list = [...chunks].map((key) => manifest[key].file);
    const total = list.reduce((sum, file) => sum + gz(file), 0);
    sizes[window] = { total, budget: BUDGETS[window], files: list.map((f) => `${f} ${gz(f)}`) };
    if (total > BUDGETS[window]) problems.push(`${window}: ${total} bytes gzip, over its budget of ${BUDGETS[window]}`);
  }
  return { problems, sizes, manifestPath };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [dist, report] = process.argv.slice(2);
  if (!dist) {
    console.error('usage: node scripts/check-bundle.mjs <dist> [sizes.txt]');
    process.exit(2);
  }
  const { problems, sizes, manifestPath } = check(dist);
  const lines = Object.entries(sizes).map(
    ([w, s]) => `${w}: ${s.total} bytes gzip (budget ${s.budget}): ${s.files.join(', ')}`,
  );
  if (report) writeFileSync(report, lines.join('\n') + '\n');
  // The manifest serves this check only; it is not one of the pages' files.
  rmSync(join(manifestPath, '..'), { recursive: true, force: true });
  if (problems.length) {
    for (const p of problems) console.error(`check-bundle: ${p}`);
    process.exit(1);
  }
}
