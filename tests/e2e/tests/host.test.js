// The test host: the shell, the bridge, the real gate and a test router, for what uvy-desktop
// cannot show on its own.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { connected, launchBrowser, startProgram } from '../harness.js';

let host;
let chrome;
const pages = {};

before(async () => {
  host = await startProgram({ host: true });
  chrome = await launchBrowser();
  for (const label of ['main', 'tray', 'quick-log', 'meeting']) {
    pages[label] = await chrome.open(await host.windowUrl(label));
    await connected(pages[label]);
  }
});

after(async () => {
  await chrome?.close();
  await host?.stop();
});

test('raw bytes of every value arrive intact', async () => {
  for (const page of Object.values(pages)) {
    const answer = await page.evaluate(() => window.uvyTest.invoke('bytes'));
    assert.equal(answer.status, 200);
    assert.equal(answer.type, 'application/octet-stream');
    assert.deepEqual(answer.bytes, Array.from({ length: 1024 }, (_, i) => i % 256));
  }
});

test('each window hears its own events and channel messages in the order sent', async () => {
  for (const [label, page] of Object.entries(pages)) {
    const result = await page.evaluate(async () => {
      const t = window.uvyTest;
      const channel = await t.channel();
      const answer = await t.invoke('burst', { channel, count: 50 });
      const id = Number(channel.split(':')[1]);
      return { answer, id };
    });
    assert.equal(result.answer.value, 50, label);
    await page.waitForFunction(() => window.uvyTest.state.records.some((r) => r.event === 'test://after'));
    const records = await page.evaluate(() => window.uvyTest.state.records);
    const from = records.findIndex((r) => r.event === 'test://before');
    const burst = records.slice(from, from + 52);
    assert.equal(burst[0].event, 'test://before', label);
    assert.equal(burst[51].event, 'test://after', label);
    assert.deepEqual(
      burst.slice(1, 51).map((r) => [r.event, r.data.channel, r.data.message.i]),
      Array.from({ length: 50 }, (_, i) => ['__channel__', result.id, i]),
      label,
    );
    chrome.assertClean(page);
  }
});

test('a page reloaded or closed while a call is pending leaves the server sound', async () => {
  const main = pages.main;
  await main.evaluate(() => {
    window.uvyTest.invoke('slow', { ms: 400 });
  });
  await main.reload();
  await connected(main);
  const tray = pages.tray;
  await tray.evaluate(() => {
    window.uvyTest.invoke('slow', { ms: 400 });
  });
  await tray.close();
  await new Promise((done) => setTimeout(done, 600));
  const answer = await main.evaluate(() => window.uvyTest.invoke('echo', { after: 'reload' }));
  assert.equal(answer.status, 200);
  assert.deepEqual(answer.value, { args: { after: 'reload' }, window: 'main' });
  chrome.assertClean(main);
});

test('a page on another loopback port is not the window\'s own: nothing runs', async () => {
  const quick = pages['quick-log'];
  const meetingOrigin = new URL(pages.meeting.url()).origin;
  const ticket = await pages.meeting.evaluate(() => window.uvyTest.state.ticket);
  const before = (await quick.evaluate(() => window.uvyTest.invoke('calls'))).value;
  const foreign = await quick.evaluate(
    ({ meetingOrigin, ticket }) =>
      window.uvyTest.fetch(`${meetingOrigin}/__uvy/invoke/echo`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Uvy-Ticket': ticket },
        body: '{}',
      }),
    { meetingOrigin, ticket },
  );
  assert.match(foreign.error, /Failed to fetch/);
  const now = (await quick.evaluate(() => window.uvyTest.invoke('calls'))).value;
  assert.equal(now, before + 1);  // only the first count ran in between
  chrome.assertClean(quick, [/CORS|Access-Control|uvy-app\.localhost/]);
});
