// The front end's tray, quick-log and meeting windows in Chromium, through the bridge, against
// uvy-desktop on the dev service and the simulated desktop: by keyboard only, with no policy
// violation and no console error on any page, and axe-core's rules in light and dark.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, serviceUrl, startDevService, startProgram } from '../harness.js';
import {
  FRAME_MS,
  axeInBothSchemes,
  call,
  fileFedMicrophone,
  focused,
  now,
  openWindow,
  statusAfterEvent,
} from '../front-end.js';

const scenario = {
  name: 'front end',
  steps: [
    { at_ms: 0, do: 'launch', pid: 701, name: 'Mail', bundle_id: 'com.apple.mail' },
    { at_ms: 0, do: 'idle', seconds: 0 },
    { at_ms: 0, do: 'front', pid: 701, title: 'Inbox' },
  ],
};
const sizes = {
  main: { width: 1100, height: 720 },
  tray: { width: 388, height: 480 },
  'quick-log': { width: 508, height: 360 },
  meeting: { width: 360, height: 320 },
};

let service;
let mic;
let app;
let chrome;
let main;
let tray;
const opened = [];

async function open(label, after) {
  const page = await openWindow(chrome, await app.windowUrl(label, after), sizes[label]);
  opened.push([label, page]);
  return page;
}

// A window shown from the main page, and its new page.
async function show(window, label) {
  const before = await app.windowUrl(label).catch(() => undefined);
  assert.equal((await call(main, 'window_show', { window })).status, 200);
  return open(label, before);
}

before(async () => {
  service = await startDevService();
  mic = fileFedMicrophone('This is a quick log voice note about the afternoon meeting.');
  app = await startProgram({ scenario, frontEnd: true, signIn: false, env: mic.env });
  chrome = await launchBrowser();
  main = await open('main');
  await main.waitForFunction(() => sessionStorage.getItem('uvy.ticket') !== null);
});

after(async () => {
  await chrome?.close();
  await app?.stop();
  mic?.stop();
  await service?.stop();
});

test('the tray signed out and then signed in passes axe in light and dark', async () => {
  tray = await show('tray', 'tray');
  await tray.getByRole('status').filter({ hasText: 'You’re signed out.' }).waitFor();
  assert.deepEqual(await axeInBothSchemes(tray, 'tray-signed-out'), []);
  const signedIn = await call(main, 'sign_in_code', { email: 'e2e@uvy.test', code: '123456' });
  assert.equal(signedIn.value?.state, 'signed_in', JSON.stringify(signedIn));
  await tray.getByRole('status').filter({ hasText: /^Tracking/ }).waitFor();
  assert.deepEqual(await axeInBothSchemes(tray, 'tray-signed-in'), []);
  // Main reads the session again on a reload (its ticket is kept), and then shows the tracking.
  await main.reload();
  await main.getByRole('status').filter({ hasText: /^Tracking/ }).waitFor();
});

test('a 15-minute pause from the tray and the resume, by keyboard, show in tray and main within one frame of the status event', async () => {
  const pause = tray.getByRole('button', { name: 'Pause tracking for 15 minutes' });
  const resume = tray.getByRole('button', { name: /^Resume tracking \(Paused until / });
  for (const [press, state, text, control] of [
    ['pause', 'paused', /^Paused until /, resume],
    ['resume', 'tracking', /^Tracking/, pause],
  ]) {
    const since = [await now(main), await now(tray)];
    if (press === 'pause') {
      await tray.keyboard.press('Tab');
      assert.ok(await focused(pause), 'the first Tab reaches the 15-minute pause');
    }
    await tray.keyboard.press('Enter');
    await control.waitFor();
    assert.ok(await focused(control), `after the ${press} the focus is on its counterpart`);
    await main.getByRole('status').filter({ hasText: text }).waitFor();
    for (const [i, page] of [main, tray].entries()) {
      const seen = await statusAfterEvent(page, { event: 'tracker://status', state, text, since: since[i] });
      assert.ok(seen.event !== null && seen.change !== null, `${press} ${i}: ${JSON.stringify(seen)}`);
      // Main learns it from the event alone; the tray may show the command's answer first.
      assert.ok(seen.change - seen.event <= FRAME_MS, `${press} ${i}: ${JSON.stringify(seen)}`);
    }
    const status = (await call(main, 'tracker_status')).value.tracker;
    assert.equal(status.state, state);
    if (state === 'paused') {
      const left = status.paused_until_ms - Date.now();
      assert.ok(left > 880000 && left <= 900000, `paused for ${left} ms more`);
      assert.deepEqual(await axeInBothSchemes(tray, 'tray-paused'), []);
    }
  }
  const hidden = tray.waitForResponse((r) => r.url().endsWith('/plugin%3Awindow%7Chide'));
  await tray.keyboard.press('Escape');
  assert.equal((await hidden).status(), 200);
});

test('a quick-log voice note from the file-fed microphone, by keyboard: the meter moves and the note and clip reach the service', async () => {
  const before = await app.windowUrl('quick-log').catch(() => undefined);
  await tray.getByRole('button', { name: 'Quick log' }).focus();
  await tray.keyboard.press('Enter');
  const ql = await open('quick-log', before);
  const entry = ql.getByRole('textbox', { name: 'What are you doing?' });
  await entry.waitFor();
  assert.ok(await focused(entry), 'the entry has the focus when the window opens');
  await ql.keyboard.type('Planning the review');
  await ql.keyboard.press('Tab');
  await ql.keyboard.press('Enter');
  const meter = ql.getByRole('meter', { name: 'Voice level' });
  await meter.waitFor();
  assert.ok(await focused(ql.getByRole('button', { name: 'Stop recording' })));
  mic.speak();
  const levels = [];
  for (let i = 0; i < 30; i++) {
    levels.push(Number(await meter.getAttribute('aria-valuenow')));
    await ql.waitForTimeout(100);
  }
  assert.ok(new Set(levels).size >= 5 && Math.max(...levels) > -40, `levels ${levels}`);
  assert.deepEqual(await axeInBothSchemes(ql, 'quick-log-recording'), []);
  // Two seconds of quiet after the speech end the recording by itself, with its clip.
  await ql.getByText(/^Voice note, \d+\.\d s$/).waitFor({ timeout: 20000 });
  assert.ok(await focused(ql.getByRole('button', { name: 'Log it' })));
  await ql.keyboard.press('Enter');
  await ql.getByRole('status').filter({ hasText: 'Logged.' }).waitFor();
  const listed = await call(main, 'api_fetch', { request: { method: 'GET', url: `${serviceUrl}v1/quick-log` } });
  const entries = JSON.parse(listed.value.body).entries;
  assert.equal(entries.length, 1, listed.value.body);
  assert.equal(entries[0].note, 'Planning the review');
  // A 16 kHz mono 16-bit WAV file: 44 header bytes, then 2 bytes a sample.
  const samples = (entries[0].clip_bytes - 44) / 2;
  assert.ok(entries[0].duration_ms >= 2000 && Math.floor((samples * 1000) / 16000) === entries[0].duration_ms, JSON.stringify(entries[0]));
  assert.deepEqual(await axeInBothSchemes(ql, 'quick-log'), []);
  const hidden = ql.waitForResponse((r) => r.url().endsWith('/plugin%3Awindow%7Chide'));
  await ql.keyboard.press('Escape');
  assert.equal((await hidden).status(), 200);
});

test('the meeting widget hides with nothing to show, fits its settings view and saves the watch, by keyboard', async () => {
  const fits = [];
  const meeting = await chrome.open();
  opened.push(['meeting', meeting]);
  await meeting.setViewportSize(sizes.meeting);
  meeting.on('request', (r) => r.url().endsWith('/meeting_window_fit') && fits.push(JSON.parse(r.postData()).fit));
  await meeting.goto(await app.windowUrl('meeting'));
  await meeting.waitForFunction(() => document.querySelector('main') !== null);
  await meeting.waitForTimeout(300);
  assert.deepEqual(fits, [{ width: 0, height: 0, visible: false }]);

  assert.equal((await call(main, 'window_show', { window: 'meeting' })).status, 200);
  const on = meeting.getByRole('switch', { name: 'Capture meetings' });
  await on.waitFor();
  assert.ok(await focused(on));
  await meeting.waitForTimeout(100);
  const box = await meeting.locator('main').boundingBox();
  assert.deepEqual(fits.at(-1), { width: Math.ceil(box.width), height: Math.ceil(box.height), visible: true });
  assert.deepEqual(await axeInBothSchemes(meeting, 'meeting-settings'), []);

  const saved = meeting.waitForResponse((r) => r.url().endsWith('/meeting_watch_set'));
  await meeting.keyboard.press('Space');
  assert.deepEqual(await (await saved).json(), { on: true, teams: true, zoom: true, live_captions: true, offered: false });
  assert.equal(await on.getAttribute('aria-checked'), 'true');
  assert.equal((await call(main, 'meeting_state')).value.status.offer, false);

  await meeting.keyboard.press('Tab');
  await meeting.keyboard.press('Tab');
  await meeting.keyboard.press('Tab');
  await meeting.keyboard.press('Tab');
  assert.ok(await focused(meeting.getByRole('button', { name: 'Done' })));
  await meeting.keyboard.press('Enter');
  await meeting.waitForFunction(() => !document.querySelector('[role="switch"]'));
  await meeting.waitForTimeout(100);
  assert.deepEqual(fits.at(-1), { width: 0, height: 0, visible: false });
});

test('no page of the front end had a policy violation or a console error', () => {
  for (const [label, page] of opened) assert.doesNotThrow(() => chrome.assertClean(page), label);
});
