import { describe, expect, it } from 'vitest';
import { readAnswer, readFailureValue } from '../src/bridge/failure';

const bytes = (s: string) => new TextEncoder().encode(s);

describe('command answers', () => {
  it.each([
    ['a JSON value', 200, 'application/json', '{"window":"tray"}', { ok: true, value: { kind: 'json', json: { window: 'tray' } } }],
    ['JSON null', 200, 'application/json; charset=utf-8', 'null', { ok: true, value: { kind: 'json', json: null } }],
    ['raw bytes', 200, 'application/octet-stream', 'RIFF', { ok: true, value: { kind: 'bytes', bytes: bytes('RIFF') } }],
    ['an IPC error', 422, 'application/json', '{"kind":"refused","message":"Only /v1/ paths are reachable.","status":null,"code":null}',
      { ok: false, error: { type: 'ipc', kind: 'refused', message: 'Only /v1/ paths are reachable.', status: null, code: null } }],
    ['an HTTP IPC error with status and code', 422, 'application/json', '{"kind":"http","message":"Wrong code.","status":401,"code":"bad_code"}',
      { ok: false, error: { type: 'ipc', kind: 'http', message: 'Wrong code.', status: 401, code: 'bad_code' } }],
    ['a command code', 422, 'application/json', '"tracker_unavailable"', { ok: false, error: { type: 'code', code: 'tracker_unavailable' } }],
    ['the access gate', 422, 'application/json', '"Command plugin:window|hide not allowed by ACL"',
      { ok: false, error: { type: 'denied', command: 'plugin:window|hide', message: 'Command plugin:window|hide not allowed by ACL' } }],
    ['a shell text', 422, 'application/json', '"command tracking_pause: argument `forMs` is invalid: expected an integer"',
      { ok: false, error: { type: 'shell', message: 'command tracking_pause: argument `forMs` is invalid: expected an integer' } }],
    ['an unknown error kind', 422, 'application/json', '{"kind":"weird","message":"x"}', { ok: false, error: { type: 'bridge', status: 422, reason: 'malformed' } }],
    ['a body that is not JSON', 200, 'application/json', '{"cut', { ok: false, error: { type: 'bridge', status: 200, reason: 'malformed' } }],
    ['a success of another type', 200, 'text/html', '<p>', { ok: false, error: { type: 'bridge', status: 200, reason: 'malformed' } }],
    ['a bridge refusal', 403, null, '', { ok: false, error: { type: 'bridge', status: 403, reason: 'refused' } }],
    ['a wrong host', 421, null, '', { ok: false, error: { type: 'bridge', status: 421, reason: 'refused' } }],
  ] as const)('%s', (_name, status, type, body, expected) => {
    expect(readAnswer(status, type, bytes(body))).toEqual(expected);
  });

  it('keeps an IPC error without status or code as nulls', () => {
    expect(readFailureValue({ kind: 'network', message: 'The api can’t be reached.' })).toEqual({
      type: 'ipc', kind: 'network', message: 'The api can’t be reached.', status: null, code: null,
    });
  });
});
