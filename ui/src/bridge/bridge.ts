import { readAnswer, type Answer, type Failure } from './failure';
import { fail, ok, type Result } from './result';
import { SseParser } from './sse';

// The wire of the web bridge: every path, header and status this front end knows is here.
const PREFIX = '/__uvy/';
const TICKET_HEADER = 'X-Uvy-Ticket';
const TICKET_KEY = 'uvy.ticket';
const CHANNEL_PREFIX = '__channel__:';

export interface BridgeEnv {
  fetch: typeof fetch;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  location: { hash: string; pathname: string; search: string };
  replaceUrl(url: string): void;
  setTimeout(fn: () => void, ms: number): unknown;
  // Marks the arrival of each named event with its payload, so tests can time what follows.
  mark?(name: string, payload: unknown): void;
}

export type EventHandler = (payload: unknown) => void;
export type Unsubscribe = () => void;

export interface LevelChannel {
  // The command argument naming the channel.
  readonly arg: string;
  close(): void;
}

const unreachable: Failure = { type: 'bridge', status: 0, reason: 'unreachable' };

function launchCode(hash: string): string | null {
  const params = new URLSearchParams(hash.startsWith('#') ? hash.slice(1) : hash);
  const code = params.get('launch');
  return code ? code : null;
}

export class Bridge {
  private ticket: string | null = null;
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private readonly openHandlers = new Set<() => void>();
  private readonly channels = new Map<number, (message: unknown) => void>();
  private streaming = false;
  private attached = false;
  private retryMs = 250;

  constructor(private readonly env: BridgeEnv) {}

  // Trades the launch code in the address for the window's ticket, or takes the ticket kept
  // from an earlier load of this page.
  async connect(): Promise<Result<void, Failure>> {
    const code = launchCode(this.env.location.hash);
    if (code === null) {
      this.ticket = this.env.storage.getItem(TICKET_KEY);
      return this.ticket ? ok(undefined) : fail({ type: 'bridge', status: 0, reason: 'no_ticket' });
    }
    // The code is single-use: drop it from the address before anything else can read it.
    this.env.replaceUrl(this.env.location.pathname + this.env.location.search);
    let response: Response;
    try {
      response = await this.env.fetch(PREFIX + 'ticket', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ launch: code }),
      });
    } catch {
      return fail(unreachable);
    }
    if (response.status !== 200) return fail({ type: 'bridge', status: response.status, reason: 'refused' });
    let ticket: unknown;
    try {
      ticket = ((await response.json()) as { ticket?: unknown }).ticket;
    } catch {
      return fail({ type: 'bridge', status: 200, reason: 'malformed' });
    }
    if (typeof ticket !== 'string' || ticket === '') {
      return fail({ type: 'bridge', status: 200, reason: 'malformed' });
    }
    this.ticket = ticket;
    this.env.storage.setItem(TICKET_KEY, ticket);
    return ok(undefined);
  }

  private post(path: string, body: string | undefined, keepalive = false): Promise<Response> {
    const headers: Record<string, string> = { [TICKET_HEADER]: this.ticket ?? '' };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    return this.env.fetch(PREFIX + path, { method: 'POST', headers, body, keepalive });
  }

  async call(command: string, args: object = {}): Promise<Result<Answer, Failure>> {
    let response: Response;
    let body: Uint8Array;
    try {
      response = await this.post('invoke/' + encodeURIComponent(command), JSON.stringify(args));
      body = new Uint8Array(await response.arrayBuffer());
    } catch {
      return fail(unreachable);
    }
    return readAnswer(response.status, response.headers.get('Content-Type'), body);
  }

  // A command answered with JSON.
  async invoke<T>(command: string, args: object = {}): Promise<Result<T, Failure>> {
    const answer = await this.call(command, args);
    if (!answer.ok) return answer;
    if (answer.value.kind !== 'json') return fail({ type: 'bridge', status: 200, reason: 'malformed' });
    return ok(answer.value.json as T);
  }

  // A command answered with raw bytes.
  async invokeBytes(command: string, args: object = {}): Promise<Result<Uint8Array, Failure>> {
    const answer = await this.call(command, args);
    if (!answer.ok) return answer;
    if (answer.value.kind !== 'bytes') return fail({ type: 'bridge', status: 200, reason: 'malformed' });
    return ok(answer.value.bytes);
  }

  on(event: string, handler: EventHandler): Unsubscribe {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  }

  // Called each time the event stream is attached, the first time and after a reconnect: events
  // sent meanwhile were dropped, so this is when a window reads its state. A handler added while
  // the stream is attached runs at once, as its component may mount after the attach.
  onOpen(handler: () => void): Unsubscribe {
    this.openHandlers.add(handler);
    if (this.attached) queueMicrotask(() => this.openHandlers.has(handler) && handler());
    return () => this.openHandlers.delete(handler);
  }

  async openChannel(onMessage: (message: unknown) => void): Promise<Result<LevelChannel, Failure>> {
    let response: Response;
    let text: unknown;
    try {
      response = await this.post('channel', undefined);
      if (response.status !== 200) return fail({ type: 'bridge', status: response.status, reason: 'refused' });
      text = ((await response.json()) as { channel?: unknown }).channel;
    } catch {
      return fail(unreachable);
    }
    const id = typeof text === 'string' && text.startsWith(CHANNEL_PREFIX)
      ? Number(text.slice(CHANNEL_PREFIX.length))
      : NaN;
    if (!Number.isSafeInteger(id)) return fail({ type: 'bridge', status: 200, reason: 'malformed' });
    this.channels.set(id, onMessage);
    return ok({ arg: text as string, close: () => void this.channels.delete(id) });
  }

  dispatch(record: { event: string; data: string }): void {
    let payload: unknown;
    try {
      payload = JSON.parse(record.data);
    } catch {
      return;
    }
    if (record.event === '__open__') {
      this.retryMs = 250;
      this.attached = true;
      for (const handler of [...this.openHandlers]) handler();
      return;
    }
    if (record.event === '__channel__') {
      const message = payload as { channel?: unknown; message?: unknown };
      if (typeof message.channel === 'number') this.channels.get(message.channel)?.(message.message);
      return;
    }
    this.env.mark?.('uvy-event:' + record.event, payload);
    for (const handler of [...(this.handlers.get(record.event) ?? [])]) handler(payload);
  }

  // Reads the event stream for the life of the page, reconnecting when it ends.
  listen(): void {
    if (this.streaming) return;
    this.streaming = true;
    void this.stream();
  }

  private async stream(): Promise<void> {
    const decoder = new TextDecoder();
    const parser = new SseParser();
    try {
      const response = await this.post('events', undefined);
      if (response.status === 200 && response.body) {
        const reader = response.body.getReader();
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          for (const record of parser.push(decoder.decode(value, { stream: true }))) this.dispatch(record);
        }
      }
    } catch {
      // Reconnected below.
    }
    this.attached = false;
    const wait = this.retryMs;
    this.retryMs = Math.min(this.retryMs * 2, 5000);
    this.env.setTimeout(() => void this.stream(), wait);
  }

  // The page's focus, blur and going away feed the window's events.
  windowEvent(event: 'focus' | 'blur' | 'close'): void {
    void this.post('window', JSON.stringify({ event }), event === 'close').catch(() => undefined);
  }
}

export function browserBridge(): Bridge {
  return new Bridge({
    fetch: window.fetch.bind(window),
    storage: window.sessionStorage,
    location: window.location,
    replaceUrl: (url) => history.replaceState(null, '', url),
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    mark: (name, payload) => void performance.mark(name, { detail: payload }),
  });
}

export function attachWindowEvents(bridge: Bridge): void {
  window.addEventListener('focus', () => bridge.windowEvent('focus'));
  window.addEventListener('blur', () => bridge.windowEvent('blur'));
  window.addEventListener('pagehide', () => bridge.windowEvent('close'));
}
