// uvy-desktop itself, signed in on the dev service, serving the test pages to Chromium.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { connected, launchBrowser, startDevService, startProgram } from '../harness.js';

const scenario = {
  name: 'browser tests',
  steps: [
    { at_ms: 0, do: 'launch', pid: 701, name: 'Mail', bundle_id: 'com.apple.mail' },
    { at_ms: 0, do: 'idle', seconds: 0 },
    { at_ms: 0, do: 'front', pid: 701, title: 'Inbox' },
  ],
};

let service;
let app;
let chrome;
const pages = {};

before(async () => {
  service = await startDevService();
  app = await startProgram({ scenario });
  chrome = await launchBrowser();
  pages.main = await chrome.open(await app.windowUrl('main'));
  await connected(pages.main);
  for (const [label, name] of [['tray', 'tray'], ['quick-log', 'quick_log']]) {
    const shown = await pages.main.evaluate((n) => window.uvyTest.invoke('window_show', { window: n }), name);
    assert.equal(shown.status, 200, JSON.stringify(shown));
    pages[label] = await chrome.open(await app.windowUrl(label));
    await connected(pages[label]);
  }
  // Built hidden: its address was printed when it was built.
  pages.meeting = await chrome.open(await app.windowUrl('meeting'));
  await connected(pages.meeting);
});

after(async () => {
  await chrome?.close();
  await app?.stop();
  await service?.stop();
});

test('a page of each window calls a command, gets its answer and hears an event', async () => {
  const names = { main: 'main', tray: 'tray', 'quick-log': 'quick_log', meeting: 'meeting' };
  for (const [label, page] of Object.entries(pages)) {
    const info = await page.evaluate(() => window.uvyTest.invoke('app_info'));
    assert.equal(info.status, 200, label);
    assert.equal(info.value.window, names[label]);
  }
  const paused = await pages.main.evaluate(() => window.uvyTest.invoke('tracking_pause', { forMs: 600000 }));
  assert.equal(paused.status, 200, JSON.stringify(paused));
  for (const [label, page] of Object.entries(pages)) {
    await page.waitForFunction(
      () => window.uvyTest.state.records.some((r) => r.event === 'tracker://status'),
      null,
      { timeout: 10000 },
    );
    const first = await page.evaluate(() => window.uvyTest.state.records[0].event);
    assert.equal(first, '__open__', label);
  }
  for (const page of Object.values(pages)) chrome.assertClean(page);
});

test('tickets, launch codes, origins and hosts are checked', async () => {
  const main = pages.main;
  const tray = pages.tray;
  const mainOrigin = new URL(main.url()).origin;
  const trayTicket = await tray.evaluate(() => window.uvyTest.state.ticket);
  const results = await main.evaluate(async ({ trayTicket }) => {
    const t = window.uvyTest;
    const json = { 'Content-Type': 'application/json' };
    return {
      none: await t.fetch('/__uvy/invoke/app_info', { method: 'POST', headers: json, body: '{}' }),
      other: await t.fetch('/__uvy/invoke/app_info', {
        method: 'POST',
        headers: { ...json, 'X-Uvy-Ticket': trayTicket },
        body: '{}',
      }),
      used: await t.fetch('/__uvy/ticket', { method: 'POST', headers: json, body: JSON.stringify({ launch: 'x' }) }),
    };
  }, { trayTicket });
  assert.equal(results.none.status, 403);
  assert.equal(results.none.body, '');
  assert.equal(results.other.status, 403);
  assert.equal(results.used.status, 403);

  // The launch code of the page that is open now was traded: a second browser gets nothing.
  const usedUrl = await app.windowUrl('main');
  const late = await chrome.open(usedUrl);
  await late.waitForFunction(() => window.uvyTest && window.uvyTest.state.window === null && document.getElementById('window').textContent === 'no ticket');
  chrome.assertClean(late, [/403/]);

  // Another origin: the tray's page calling main's port is refused before anything runs.
  const foreign = await tray.evaluate(
    async ({ mainOrigin, trayTicket }) =>
      window.uvyTest.fetch(`${mainOrigin}/__uvy/invoke/app_info`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Uvy-Ticket': trayTicket },
        body: '{}',
      }),
    { mainOrigin, trayTicket },
  );
  assert.match(foreign.error, /Failed to fetch/);
  chrome.assertClean(tray, [/CORS|Access-Control|uvy-app\.localhost/]);

  // A rebinding name for the same port: the Host is not ours.
  const rebound = await chrome.open();
  const port = new URL(main.url()).port;
  const response = rebound.waitForEvent('response');
  await rebound.goto(`http://127.0.0.1:${port}/index.html`).catch(() => {});
  assert.equal((await response).status(), 421);
  chrome.assertClean(rebound);
});

test('a plugin command is refused with the gate\'s text where it is not granted', async () => {
  const refused = await pages.main.evaluate(() => window.uvyTest.invoke('plugin:window|hide'));
  assert.equal(refused.status, 422);
  assert.equal(refused.value, 'Command plugin:window|hide not allowed by ACL');
  const meeting = await pages.meeting.evaluate(() => window.uvyTest.invoke('plugin:store|load', { path: 'x.json' }));
  assert.equal(meeting.value, 'Command plugin:store|load not allowed by ACL');
  const hidden = await pages.tray.evaluate(() => window.uvyTest.invoke('plugin:window|hide'));
  assert.equal(hidden.status, 200);
  assert.equal(hidden.value, null);
  const enabled = await pages.main.evaluate(() => window.uvyTest.invoke('plugin:autostart|is_enabled'));
  assert.equal(enabled.status, 200);
  assert.equal(typeof enabled.value, 'boolean');
  const unknown = await pages.main.evaluate(() => window.uvyTest.invoke('plugin:os|platform'));
  assert.equal(unknown.value, 'unknown command: plugin:os|platform');
});

test('an inline script and eval are blocked by the policy and reported', async () => {
  const origin = new URL(pages.main.url()).origin;
  const page = await chrome.open(`${origin}/csp.html`);
  await page.waitForFunction(() => window.cspChecked);
  assert.equal(await page.evaluate(() => window.inlineRan), undefined);
  assert.match(await page.evaluate(() => window.evalBlocked), /EvalError|unsafe-eval|Content Security Policy/);
  chrome.assertClean(page, [
    /securitypolicyviolation script-src-elem inline/,
    /securitypolicyviolation script-src eval/,
    /Content Security Policy/,
    /'script-src' was not explicitly set/,
  ]);
});

test('a hundred concurrent calls from four pages all get their own answers', async () => {
  const names = { main: 'main', tray: 'tray', 'quick-log': 'quick_log', meeting: 'meeting' };
  const all = await Promise.all(
    Object.entries(pages).map(async ([label, page]) => [
      label,
      await page.evaluate(() => Promise.all(Array.from({ length: 25 }, () => window.uvyTest.invoke('app_info')))),
    ]),
  );
  for (const [label, answers] of all) {
    assert.equal(answers.length, 25);
    for (const answer of answers) assert.equal(answer.value.window, names[label]);
  }
});
