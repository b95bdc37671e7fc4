// What the front end's tests add to the harness: a microphone fed from a FIFO with speech made by
// espeak-ng and sox, axe-core's WCAG 2.2 A and AA rules in light and dark with screenshots kept
// in the build tree, when a status line changed relative to the event that changed it, and
// commands through a page's own ticket.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import AxeBuilder from '@axe-core/playwright';
import { build } from './harness.js';

export const FRAME_MS = 1000 / 60;
export const artefacts = join(build, 'e2e-artefacts');
const WCAG_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22a', 'wcag22aa'];
const RATE = 44100; // the file device's default rate, as PortAudio reports it
const CHANNELS = 2;

function run(command, args) {
  const done = spawnSync(command, args, { encoding: 'utf8' });
  if (done.status !== 0) throw new Error(`${command} failed: ${done.stderr}`);
}

// A HOME whose .asoundrc makes the default capture device ALSA's file plug-in reading a FIFO,
// and the feeder that writes it: silence, and the spoken sentence each time `speak` is called.
export function fileFedMicrophone(sentence) {
  const root = mkdtempSync(join(tmpdir(), 'uvy-mic-'));
  const home = join(root, 'home');
  mkdirSync(home);
  const fifo = join(root, 'mic.raw');
  run('mkfifo', [fifo]);
  writeFileSync(
    join(home, '.asoundrc'),
    `pcm.!default {\n  type file\n  slave.pcm "null"\n  file "/dev/null"\n  infile "${fifo}"\n  format "raw"\n}\n`,
  );
  const wav = join(root, 'speech.wav');
  const raw = join(root, 'speech.raw');
  run('espeak-ng', ['-w', wav, sentence]);
  run('sox', [wav, '-t', 'raw', '-e', 'floating-point', '-b', '32', '-c', String(CHANNELS), '-r', String(RATE), raw, 'vol', '0.8']);
  const trigger = join(root, 'speak');
  const feeder = spawn(process.execPath, [new URL('./mic-feeder.js', import.meta.url).pathname, fifo, raw, trigger, String(RATE), String(CHANNELS)], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  return {
    env: { HOME: home, JACK_NO_START_SERVER: '1' },
    speak: () => writeFileSync(trigger, ''),
    stop() {
      feeder.kill('SIGTERM');
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// Installed before the page's scripts: every change of a status line's text, with its time.
function statusProbe() {
  window.__uvyStatusChanges = [];
  const seen = new WeakMap();
  new MutationObserver(() => {
    for (const el of document.querySelectorAll('[role="status"]')) {
      const text = el.textContent ?? '';
      if (seen.get(el) === text) continue;
      seen.set(el, text);
      window.__uvyStatusChanges.push({ t: performance.now(), text });
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

// A recorded page (the harness's) of one window, at that window's size, with the status probe.
export async function openWindow(chrome, url, size) {
  const page = await chrome.open();
  await page.setViewportSize(size);
  await page.addInitScript(statusProbe);
  await page.goto(url);
  return page;
}

export const now = (page) => page.evaluate(() => performance.now());

// The first status-line change matching `text` since `since`, and the arrival of the first
// `event` since then whose payload's `state` is `state` (the client marks each event's arrival
// with its payload).
export function statusAfterEvent(page, { event, state, text, since }) {
  return page.evaluate(
    ([event, state, source, since]) => {
      const re = new RegExp(source);
      const change = window.__uvyStatusChanges.find((c) => c.t >= since && re.test(c.text)) ?? null;
      const mark = performance
        .getEntriesByName(`uvy-event:${event}`)
        .find((m) => m.startTime >= since && m.detail?.state === state);
      return { change: change?.t ?? null, event: mark?.startTime ?? null };
    },
    [event, state, text.source, since],
  );
}

// A command through the page's own ticket, as its window would call it.
export function call(page, command, args = {}) {
  return page.evaluate(
    async ([command, args]) => {
      const answer = await fetch(`/__uvy/invoke/${encodeURIComponent(command)}`, {
        method: 'POST',
        headers: { 'X-Uvy-Ticket': sessionStorage.getItem('uvy.ticket'), 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      return { status: answer.status, value: answer.headers.get('content-type')?.startsWith('application/json') ? await answer.json() : null };
    },
    [command, args],
  );
}

// Whether the control has the focus, or gets it within a moment.
export async function focused(locator) {
  try {
    await locator.evaluate(
      (el) => new Promise((done, fail) => {
        const end = performance.now() + 2000;
        const check = () => (el === document.activeElement ? done() : performance.now() > end ? fail() : setTimeout(check, 10));
        check();
      }),
    );
    return true;
  } catch {
    return false;
  }
}

// axe-core in light and then dark on the same page, which follows the change live; a screenshot
// of each is kept, timers masked.
export async function axeInBothSchemes(page, name) {
  const found = [];
  mkdirSync(artefacts, { recursive: true });
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
    await page.waitForFunction((s) => document.documentElement.dataset.theme === s, scheme);
    const result = await new AxeBuilder({ page }).withTags(WCAG_TAGS).analyze();
    for (const v of result.violations) found.push(`${scheme} ${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    await page.screenshot({ path: join(artefacts, `${name}-${scheme}.png`), animations: 'disabled', mask: [page.locator('.timer')] });
  }
  return found;
}
