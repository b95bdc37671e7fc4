import { describe, expect, it } from 'vitest';
import { SseParser } from '../src/bridge/sse';

const stream = 'event: __open__\ndata: {}\n\n: keep-alive\n\nevent: tracker://status\ndata: {"state":"paused"}\n\n';
const expected = [
  { event: '__open__', data: '{}' },
  { event: 'tracker://status', data: '{"state":"paused"}' },
];

function feed(chunks: string[]) {
  const parser = new SseParser();
  return chunks.flatMap((c) => parser.push(c));
}

describe('event stream records', () => {
  it.each([
    ['in one chunk', [stream]],
    ['one character at a time', [...stream]],
    ['cut inside a field name', [stream.slice(0, 3), stream.slice(3)]],
    ['cut between the two line ends of a record', [stream.slice(0, stream.indexOf('\n\n') + 1), stream.slice(stream.indexOf('\n\n') + 1)]],
    ['with CRLF line ends', [stream.replaceAll('\n', '\r\n')]],
    ['with CRLF cut between CR and LF', stream.replaceAll('\n', '\r\n').split(/(?<=\r)/)],
    ['with CR line ends', [stream.replaceAll('\n', '\r')]],
  ])('reads the same records %s', (_name, chunks) => {
    expect(feed(chunks)).toEqual(expected);
  });

  it('joins data lines, takes a field without a space and keeps a record open until its blank line', () => {
    const parser = new SseParser();
    expect(parser.push('event:__channel__\ndata:{"channel":3,\ndata: "message":-20.5}\n')).toEqual([]);
    expect(parser.push('\n')).toEqual([{ event: '__channel__', data: '{"channel":3,\n"message":-20.5}' }]);
  });

  it('names a record without an event line "message" and drops one without data', () => {
    expect(feed(['event: x\n\ndata: 1\n\n'])).toEqual([{ event: 'message', data: '1' }]);
  });
});
