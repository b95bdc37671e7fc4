// The browser tests' harness: the real program (or the test host) in scratch XDG folders, signed
// in on the dev service, and Debian's Chromium through playwright-core, with every page's console
// errors, page errors and policy violations recorded so a test fails on one it did not expect.
//
//   const app = await startProgram({ scenario });     // uvy-desktop serving the test pages
//   const host = await startProgram({ host: true });  // the test host
//   const url = await app.windowUrl('main');          // each window's address as printed
//   const page = await browser.open(url);             // recorded page
//   browser.assertClean(page, [/expected text/]);     // fails on anything else
//   await app.stop(); await browser.close();
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

export const build = resolve(process.env.UVY_BUILD || new URL('../../build/default', import.meta.url).pathname);
export const serviceUrl = 'http://127.0.0.1:8787/';
const here = new URL('.', import.meta.url).pathname;

// A folder of XDG homes that goes away at the end.
function scratchHome() {
  const root = mkdtempSync(join(tmpdir(), 'uvy-e2e-'));
  for (const dir of ['data', 'state', 'config', 'cache']) mkdirSync(join(root, dir));
  mkdirSync(join(root, 'run'), { mode: 0o700 });
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  Object.assign(env, {
    XDG_DATA_HOME: join(root, 'data'),
    XDG_STATE_HOME: join(root, 'state'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: join(root, 'run'),
  });
  return { root, env };
}

async function waitFor(check, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// The dev service on its fixed port; the runner holds the port's lock for the whole run.
export async function startDevService() {
  const child = spawn(join(build, 'tools/dev-service/uvy-dev-service'), ['8787'], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  let ended = false;
  child.once('exit', () => {
    ended = true;
  });
  await waitFor(async () => {
    if (ended) throw new Error('the dev service did not start (is port 8787 taken?)');
    try {
      await fetch(serviceUrl);
      return true;
    } catch {
      return false;
    }
  }, 'the dev service');
  return {
    async stop() {
      child.kill('SIGTERM');
      await new Promise((done) => (child.exitCode !== null ? done() : child.once('exit', done)));
    },
  };
}

// Starts the program (signed in, on `scenario` when given) or the test host; parses its
// "window <label> <url>" lines.
// `frontEnd` runs uvy-desktop itself with the embedded front end instead of the test pages;
// `env` adds to the program's environment.
export async function startProgram({ host = false, scenario, signIn = !host, frontEnd = false, env = {} } = {}) {
  const home = scratchHome();
  Object.assign(home.env, env);
  if (signIn) {
    const signed = spawnSync(join(build, 'tools/sign-in/uvy-sign-in'), [serviceUrl], {
      env: home.env,
      encoding: 'utf8',
    });
    if (signed.status !== 0) throw new Error(`sign-in failed: ${signed.stderr}`);
  }
  const args = [];
  if (!host) {
    args.push('--no-browser');
    if (scenario) {
      const file = join(home.root, 'scenario.json');
      writeFileSync(file, JSON.stringify(scenario));
      args.push('--sim-scenario', file);
    }
  }
  const program = host
    ? join(build, 'tests/e2e/uvy-bridge-test-host')
    : join(build, frontEnd ? 'app/uvy-desktop' : 'tests/e2e/uvy-desktop-test-pages');
  const child = spawn(program, args, { env: home.env, stdio: ['ignore', 'pipe', 'pipe'] });
  const windows = new Map();
  let out = '';
  let err = '';
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    out += chunk;
    for (const line of chunk.split('\n')) {
      const found = /^window (\S+) (\S+)$/.exec(line);
      if (found) windows.set(found[1], found[2]);
    }
  });
  child.stderr.on('data', (chunk) => {
    err += chunk;
  });
  return {
    // The latest address printed for the window; `after` waits for one other than it.
    windowUrl: (label, after) =>
      waitFor(() => {
        if (child.exitCode !== null) throw new Error(`the program ended: ${err}`);
        const url = windows.get(label);
        return url && url !== after ? url : null;
      }, `the address of ${label}`),
    output: () => out,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((done) => child.once('exit', done));
      }
      if (process.env.UVY_E2E_KEEP) {
        console.log(`kept ${home.root}`);
      } else {
        rmSync(home.root, { recursive: true, force: true });
      }
      return child.exitCode;
    },
  };
}

export async function launchBrowser() {
  const args = [
    '--disable-background-networking',
    '--disable-component-update',
    '--no-first-run',
    '--disable-sync',
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args });
  const records = new Map();
  return {
    browser,
    // A page in a context of its own (its own sessionStorage), with its problems recorded.
    async open(url) {
      const context = await browser.newContext();
      const page = await context.newPage();
      const seen = [];
      records.set(page, seen);
      page.on('console', (message) => {
        if (message.type() === 'error') seen.push(`console: ${message.text()}`);
      });
      page.on('pageerror', (error) => seen.push(`page error: ${error.message}`));
      // Injected by the browser itself, so the policy does not stop it.
      await page.addInitScript(() => {
        document.addEventListener('securitypolicyviolation', (event) => {
          console.error(`securitypolicyviolation ${event.effectiveDirective} ${event.blockedURI}`);
        });
      });
      if (url) await page.goto(url);
      return page;
    },
    // Fails on every recorded problem that matches none of `expected` (and on an expected one
    // that never came).
    assertClean(page, expected = []) {
      const seen = records.get(page) || [];
      const unexpected = seen.filter((line) => !expected.some((pattern) => pattern.test(line)));
      if (unexpected.length) throw new Error(`unexpected problems on the page:\n${unexpected.join('\n')}`);
      for (const pattern of expected) {
        if (!seen.some((line) => pattern.test(line))) throw new Error(`expected ${pattern}, got:\n${seen.join('\n')}`);
      }
    },
    async close() {
      await browser.close();
    },
  };
}

// Waits until the page has its ticket and its event stream is open.
export async function connected(page) {
  await page.waitForFunction(() => window.uvyTest && (window.uvyTest.state.opened || window.uvyTest.state.error));
  const state = await page.evaluate(() => window.uvyTest.state);
  if (state.error) throw new Error(state.error);
  return state;
}

export { here };
