import { fail, ok, type Result } from './result';

export const IPC_ERROR_KINDS = [
  'refused',
  'bad_request',
  'too_large',
  'network',
  'timeout',
  'signed_out',
  'http',
  'unavailable',
] as const;
export type IpcErrorKind = (typeof IPC_ERROR_KINDS)[number];

// What a call can fail with, by who refused it.
export type Failure =
  // A UI-bridge command's error object: the message is a sentence meant for the user.
  | { type: 'ipc'; kind: IpcErrorKind; message: string; status: number | null; code: string | null }
  // A main command's short code, such as "tracker_unavailable".
  | { type: 'code'; code: string }
  // The access gate: this window may not call that command.
  | { type: 'denied'; command: string; message: string }
  // The shell's own texts: unknown command, unreadable argument, missing state.
  | { type: 'shell'; message: string }
  // The bridge refused the request (its status), could not be reached (0), or answered
  // something this client cannot read.
  | { type: 'bridge'; status: number; reason: 'refused' | 'unreachable' | 'no_ticket' | 'malformed' };

export type Answer = { kind: 'json'; json: unknown } | { kind: 'bytes'; bytes: Uint8Array };

const CODE = /^[a-z][a-z0-9_]*$/;
const DENIED = /^Command (.+) not allowed by ACL$/;

function isIpcKind(value: unknown): value is IpcErrorKind {
  return typeof value === 'string' && (IPC_ERROR_KINDS as readonly string[]).includes(value);
}

// The failure value a 422 answer carries.
export function readFailureValue(value: unknown): Failure {
  if (typeof value === 'string') {
    const denied = DENIED.exec(value);
    if (denied) return { type: 'denied', command: denied[1] ?? '', message: value };
    if (CODE.test(value)) return { type: 'code', code: value };
    return { type: 'shell', message: value };
  }
  if (typeof value === 'object' && value !== null && !Array.isArray(value)) {
    const o = value as Record<string, unknown>;
    if (isIpcKind(o.kind) && typeof o.message === 'string') {
      return {
        type: 'ipc',
        kind: o.kind,
        message: o.message,
        status: typeof o.status === 'number' ? o.status : null,
        code: typeof o.code === 'string' ? o.code : null,
      };
    }
  }
  return { type: 'bridge', status: 422, reason: 'malformed' };
}

const decoder = new TextDecoder();

function parseJson(bytes: Uint8Array): { ok: true; json: unknown } | { ok: false } {
  try {
    return { ok: true, json: JSON.parse(decoder.decode(bytes)) };
  } catch {
    return { ok: false };
  }
}

function mediaType(contentType: string | null): string {
  return (contentType ?? '').split(';')[0]!.trim().toLowerCase();
}

// Maps one command answer of the bridge to a value or a failure.
export function readAnswer(
  status: number,
  contentType: string | null,
  body: Uint8Array,
): Result<Answer, Failure> {
  const type = mediaType(contentType);
  if (status === 200 && type === 'application/octet-stream') {
    return ok({ kind: 'bytes', bytes: body });
  }
  if ((status === 200 || status === 422) && type === 'application/json') {
    const parsed = parseJson(body);
    if (!parsed.ok) return fail({ type: 'bridge', status, reason: 'malformed' });
    if (status === 200) return ok({ kind: 'json', json: parsed.json });
    return fail(readFailureValue(parsed.json));
  }
  if (status === 200 || status === 422) return fail({ type: 'bridge', status, reason: 'malformed' });
  return fail({ type: 'bridge', status, reason: 'refused' });
}
