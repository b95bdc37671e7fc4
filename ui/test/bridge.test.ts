import { describe, expect, it, vi } from 'vitest';
import { Bridge, type BridgeEnv } from '../src/bridge/bridge';
import { Client } from '../src/bridge/client';

interface Sent {
  path: string;
  headers: Record<string, string>;
  body: string | undefined;
  keepalive: boolean | undefined;
}

// A bridge on a scripted fetch: each request is recorded and answered by `answer`.
function setup(answer: (path: string, body: string | undefined) => Response, hash = '#launch=code-1', stored: string | null = null) {
  const sent: Sent[] = [];
  const storage = new Map<string, string>(stored ? [['uvy.ticket', stored]] : []);
  const timers: (() => void)[] = [];
  const env: BridgeEnv = {
    fetch: (async (input: RequestInfo | URL, init?: RequestInit) => {
      const path = String(input);
      const body = init?.body as string | undefined;
      sent.push({ path, headers: (init?.headers ?? {}) as Record<string, string>, body, keepalive: init?.keepalive });
      return answer(path, body);
    }) as typeof fetch,
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
    location: { hash, pathname: '/index.html', search: '' },
    replaceUrl: vi.fn(),
    setTimeout: (fn) => void timers.push(fn),
  };
  return { bridge: new Bridge(env), env, sent, storage, timers };
}

const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });

const ticketThen = (rest: (path: string, body: string | undefined) => Response) => (path: string, body: string | undefined) =>
  path === '/__uvy/ticket' ? json({ ticket: 'T-123', window: 'tray' }) : rest(path, body);

function sseResponse(chunks: string[]): Response {
  const encoder = new TextEncoder();
  return new Response(
    new ReadableStream({
      start(controller) {
        for (const c of chunks) controller.enqueue(encoder.encode(c));
        controller.close();
      },
    }),
    { status: 200, headers: { 'Content-Type': 'text/event-stream' } },
  );
}

describe('the ticket', () => {
  it('trades the launch code once, drops it from the address and keeps the ticket for a reload', async () => {
    const { bridge, env, sent, storage } = setup(ticketThen(() => json(null)));
    expect(await bridge.connect()).toEqual({ ok: true, value: undefined });
    expect(sent[0]).toMatchObject({ path: '/__uvy/ticket', body: '{"launch":"code-1"}' });
    expect(sent[0]!.headers['X-Uvy-Ticket']).toBeUndefined();
    expect(env.replaceUrl).toHaveBeenCalledWith('/index.html');
    expect(storage.get('uvy.ticket')).toBe('T-123');
    await bridge.invoke('app_info');
    expect(sent[1]!.headers['X-Uvy-Ticket']).toBe('T-123');
  });

  it('takes the kept ticket when the address has no code', async () => {
    const { bridge, sent } = setup(() => json(null), '', 'T-old');
    expect((await bridge.connect()).ok).toBe(true);
    await bridge.invoke('app_info');
    expect(sent.map((s) => s.path)).toEqual(['/__uvy/invoke/app_info']);
    expect(sent[0]!.headers['X-Uvy-Ticket']).toBe('T-old');
  });

  it.each([
    ['a used code', () => new Response(null, { status: 403 }), '#launch=x', { type: 'bridge', status: 403, reason: 'refused' }],
    ['an answer without a ticket', () => json({ window: 'tray' }), '#launch=x', { type: 'bridge', status: 200, reason: 'malformed' }],
    ['no code and nothing kept', () => json(null), '', { type: 'bridge', status: 0, reason: 'no_ticket' }],
    ['an unreachable bridge', () => { throw new TypeError('Failed to fetch'); }, '#launch=x', { type: 'bridge', status: 0, reason: 'unreachable' }],
  ])('fails on %s', async (_name, answer, hash, error) => {
    const { bridge } = setup(answer as () => Response, hash);
    expect(await bridge.connect()).toEqual({ ok: false, error });
  });
});

describe('commands', () => {
  it('names the command in an encoded path and sends the arguments as JSON', async () => {
    const { bridge, sent } = setup(ticketThen(() => json(null)));
    await bridge.connect();
    const client = new Client(bridge);
    await client.hideWindow();
    await client.trackingPause({ forMs: 900000 });
    await client.voiceStart({ arg: '__channel__:7', close: () => {} });
    expect(sent.slice(1).map((s) => [s.path, s.body])).toEqual([
      ['/__uvy/invoke/plugin%3Awindow%7Chide', '{}'],
      ['/__uvy/invoke/tracking_pause', '{"forMs":900000}'],
      ['/__uvy/invoke/voice_start', '{"onLevel":"__channel__:7"}'],
    ]);
  });

  it('answers raw bytes to a bytes command and refuses them to a JSON one', async () => {
    const wav = new Uint8Array([82, 73, 70, 70]);
    const { bridge } = setup(ticketThen(() => new Response(wav, { headers: { 'Content-Type': 'application/octet-stream' } })));
    await bridge.connect();
    const client = new Client(bridge);
    expect(await client.voiceTake('id-1')).toEqual({ ok: true, value: wav });
    expect(await client.voiceStop()).toEqual({ ok: false, error: { type: 'bridge', status: 200, reason: 'malformed' } });
  });

  it('answers a failure of the command as a value', async () => {
    const { bridge } = setup(ticketThen(() => json('no_such_clip', 422)));
    await bridge.connect();
    expect(await new Client(bridge).voiceTake('gone')).toEqual({ ok: false, error: { type: 'code', code: 'no_such_clip' } });
  });
});

describe('events and channels', () => {
  it('reads state on attach, delivers events and channel messages, and reads again after a reconnect', async () => {
    let streams = 0;
    const { bridge, timers } = setup(
      ticketThen((path) => {
        if (path === '/__uvy/channel') return json({ channel: '__channel__:4' });
        streams++;
        return sseResponse([
          'event: __open__\ndata: {}\n\n',
          'event: tracker://status\ndata: {"state":"paused"}\n\n',
          'event: __channel__\ndata: {"channel":4,"message":-20.5}\n\nevent: __channel__\ndata: {"channel":9,"message":1}\n\n',
          'event: __channel__\ndata: {"channel":4,"message":null}\n\n',
        ]);
      }),
    );
    await bridge.connect();
    const client = new Client(bridge);
    const log: unknown[] = [];
    client.onOpen(() => log.push('open'));
    client.on('tracker://status', (s) => log.push(s.state));
    const channel = await client.levelChannel((db) => log.push(db));
    expect(channel.ok && channel.value.arg).toBe('__channel__:4');
    bridge.listen();
    await vi.waitFor(() => expect(timers.length).toBe(1));
    expect(log).toEqual(['open', 'paused', -20.5, null]);
    // The stream ended: the next one attaches again and the window reads its state again.
    if (channel.ok) channel.value.close();
    timers[0]!();
    await vi.waitFor(() => expect(timers.length).toBe(2));
    expect(streams).toBe(2);
    expect(log).toEqual(['open', 'paused', -20.5, null, 'open', 'paused']);
  });

  it('sends the page going away with keepalive', async () => {
    const { bridge, sent } = setup(ticketThen(() => new Response(null, { status: 204 })));
    await bridge.connect();
    bridge.windowEvent('blur');
    bridge.windowEvent('close');
    await vi.waitFor(() => expect(sent.length).toBe(3));
    expect(sent.slice(1).map((s) => [s.path, s.body, s.keepalive])).toEqual([
      ['/__uvy/window', '{"event":"blur"}', false],
      ['/__uvy/window', '{"event":"close"}', true],
    ]);
  });
});

describe('a window that mounts after the stream attached', () => {
  it('still reads its state once, and again at the next attach', async () => {
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    const { bridge } = setup(
      ticketThen(() => {
        const encoder = new TextEncoder();
        return new Response(
          new ReadableStream({
            async start(controller) {
              controller.enqueue(encoder.encode('event: __open__\ndata: {}\n\n'));
              await held;
              controller.close();
            },
          }),
          { status: 200, headers: { 'Content-Type': 'text/event-stream' } },
        );
      }),
    );
    await bridge.connect();
    const early: string[] = [];
    bridge.onOpen(() => early.push('early'));
    bridge.listen();
    await vi.waitFor(() => expect(early).toEqual(['early']));
    const late: string[] = [];
    bridge.onOpen(() => late.push('late'));
    await vi.waitFor(() => expect(late).toEqual(['late']));
    expect(early).toEqual(['early']);
    release();
  });
});
