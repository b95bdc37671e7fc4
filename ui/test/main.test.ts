import { describe, expect, it } from 'vitest';
import { readStoredKeywords, readStoredPlaces } from '../src/bridge/main-commands';
import type { RecentEvent } from '../src/bridge/main-types';
import { checkKeywords, checkPlaces, checkPrivacyList, isPlaceId, newPlaceId, normalizeAppName, placesValid, trimWhiteSpace } from '../src/logic/editors';
import { dayLabel, durationText, eventRows, groupByDay } from '../src/logic/events';
import { keywordsToSave, placesToSave, privacyToSave, shortcutToSave } from '../src/logic/settings';
import { codeRequest, codeRequestProblem } from '../src/logic/sign-in';
import { sectionForPath } from '../src/windows/main/main';

const problems = (list: { problem: unknown }[]) => list.map((e) => e.problem);

describe('the native cleaning rules', () => {
  it.each([
    ['  Google Chrome  ', 'google chrome'],
    ['WWW.Example.Exe', 'example'],
    ['www.', ''],
    ['Notes.app', 'notes.app'],
    ['\u0085Mail\u3000', 'mail'],
    ['\ufeffMail', '\ufeffmail'],
  ])('normalises %j to %j', (input, out) => {
    expect(normalizeAppName(input)).toBe(out);
  });

  it('trims Unicode White_Space only, not a byte-order mark', () => {
    expect(trimWhiteSpace('\u2028 x \u00a0')).toBe('x');
    expect(trimWhiteSpace('\ufeffx')).toBe('\ufeffx');
  });

  it('flags privacy entries as the native list drops them', () => {
    const checked = checkPrivacyList(['WWW.Example.COM.', 'example.com', '...', ' ', 'a'.repeat(253), 'b'.repeat(254), 'Slack']);
    expect(checked.map((e) => e.cleaned).slice(0, 2)).toEqual(['example.com', 'example.com']);
    expect(problems(checked)).toEqual([null, 'duplicate', 'empty', 'empty', null, 'too_long', null]);
  });

  it('keeps 200 privacy entries, counting only kept ones', () => {
    const entries = ['dup', 'dup', ...Array.from({ length: 200 }, (_, i) => `host${i}.example`)];
    const checked = checkPrivacyList(entries);
    expect(problems(checked).filter((p) => p === null)).toHaveLength(200);
    expect(checked.at(-1)!.problem).toBe('too_many');
  });

  it('flags a private entry that is also excluded', () => {
    expect(problems(checkPrivacyList(['Slack', 'notes'], ['slack']))).toEqual(['in_excluded', null]);
  });

  it.each([
    [[' Budget '], [null], ['Budget']],
    [['Budget', 'budget'], [null, 'duplicate'], null],
    [['Road-Map', 'road map'], [null, 'duplicate'], null],
    [['!!!', ''], ['no_words', 'empty'], null],
    [['a'.repeat(100), 'a'.repeat(101)], [null, 'too_long'], null],
    [['😀'.repeat(50), '😀'.repeat(50) + 'x'], ['no_words', 'too_long'], null],
    [['x'.repeat(98) + '😀'], [null], null],
  ])('keywords %j', (input, expected, saved) => {
    const checked = checkKeywords(input);
    expect(problems(checked)).toEqual(expected);
    if (saved) expect(keywordsToSave(checked)).toEqual(saved);
  });

  it.each([
    ['00000000-0000-0000-0000-000000000000', true],
    ['ffffffff-ffff-ffff-ffff-ffffffffffff', true],
    ['0189d6a4-3b1c-7abc-9def-0123456789AB', true],
    ['0189d6a4-3b1c-0abc-9def-0123456789ab', false],
    ['0189d6a4-3b1c-9abc-9def-0123456789ab', false],
    ['0189d6a4-3b1c-7abc-cdef-0123456789ab', false],
    ['0189d6a43b1c-7abc-9def-0123456789ab-', false],
  ])('place id %s valid: %s', (id, valid) => {
    expect(isPlaceId(id)).toBe(valid);
  });

  it('checks places as the native place rules do', () => {
    const id = '0189d6a4-3b1c-7abc-9def-0123456789ab';
    const checked = checkPlaces([
      { id: id.toUpperCase(), names: [' Home ', 'Home', 'home', ''] },
      { id, names: ['Office'] },
      { id: 'nope', names: ['x'] },
      { id: '0189d6a4-3b1c-4abc-9def-0123456789ab', names: ['  '] },
      { id: '0189d6a4-3b1c-4abc-8def-0123456789ab', names: Array.from({ length: 11 }, (_, i) => `n${i}`) },
    ]);
    expect(problems(checked[0]!.names)).toEqual([null, 'duplicate', null, 'empty']);
    expect(checked.map((p) => p.idProblem)).toEqual([null, 'duplicate', 'invalid', null, null]);
    expect(checked[3]!.noNames).toBe(true);
    expect(checked[4]!.names.at(-1)!.problem).toBe('too_many');
    expect(placesValid(checked)).toBe(false);
    const good = checkPlaces([{ id: id.toUpperCase(), names: [' Home '] }]);
    expect(placesValid(good)).toBe(true);
    expect(placesToSave(good)).toEqual([{ id, wifi_names: ['Home'] }]);
  });

  it('makes place ids of the accepted shape, lower-case', () => {
    const id = newPlaceId(() => new Uint8Array(16).fill(0xff));
    expect(id).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
    expect(isPlaceId(newPlaceId())).toBe(true);
  });
});

describe('what the settings send', () => {
  it('sends the cleaned privacy lists', () => {
    const excluded = checkPrivacyList([' Slack ']);
    const hidden = checkPrivacyList(['WWW.News.example.'], ['slack']);
    expect(privacyToSave(excluded, hidden)).toEqual({ excluded: ['slack'], private: ['news.example'] });
  });

  it.each([
    ['', null],
    ['   ', null],
    [' Ctrl+Shift+L ', ' Ctrl+Shift+L '],
    ['Ctrl+Comma', 'Ctrl+Comma'],
  ])('the shortcut %j is sent as %j', (value, sent) => {
    expect(shortcutToSave(value)).toBe(sent);
  });

  it.each([
    [['a', ' b'], ['a', ' b']],
    [['a', 1], []],
    [null, []],
    ['a', []],
  ])('stored keywords %j read as %j', (stored, read) => {
    expect(readStoredKeywords(stored)).toEqual(read);
  });

  it.each([
    [{ places: [{ id: 'i', wifi_names: ['n'] }], on: true }, { places: [{ id: 'i', wifi_names: ['n'] }], on: true }],
    [[[['i', ['n']]], true], { places: [{ id: 'i', wifi_names: ['n'] }], on: true }],
    [{ places: [{ id: 'i' }] }, { places: [{ id: 'i', wifi_names: [] }], on: false }],
    [{ places: [{ wifi_names: [] }] }, { places: [], on: false }],
    [{ places: [], on: 1 }, { places: [], on: false }],
    [null, { places: [], on: false }],
  ])('stored places %j read as %j', (stored, read) => {
    expect(readStoredPlaces(stored)).toEqual(read);
  });

  it('asks for a code through the proxy with the trimmed address', () => {
    expect(codeRequest('http://127.0.0.1:8787/', ' ann@example.com ')).toEqual({
      method: 'POST',
      url: 'http://127.0.0.1:8787/v1/auth/magic-link',
      headers: [['accept', 'application/json']],
      body: { kind: 'json', text: '{"email":"ann@example.com"}' },
    });
  });

  it.each([
    [{ status: 202, headers: [], body: '{"sent":true}' }, null],
    [{ status: 429, headers: [], body: '{"error":"rate_limited","message":"Too many codes."}' }, 'Too many codes.'],
    [{ status: 502, headers: [], body: 'gateway' }, 'The code wasn’t sent (the service answered 502).'],
  ])('code answer %j', (response, problem) => {
    expect(codeRequestProblem(response as never)).toBe(problem);
  });

  it.each([
    ['/', 'today'],
    ['/settings', 'settings'],
    ['settings/privacy', 'settings'],
    ['/account?x=1', 'account'],
    ['/nowhere', 'today'],
  ])('navigate %s opens %s', (path, section) => {
    expect(sectionForPath(path)).toBe(section);
  });
});

describe('recent events', () => {
  const at = (d: number, h: number, m: number) => new Date(2026, 5, d, h, m).getTime();
  const now = at(10, 12, 0);
  const window = (started: number, app = 'Editor'): RecentEvent => ({
    source: 'desktop_window',
    started_at: new Date(started).toISOString(),
    duration_ms: 65_000,
    data: { app, domain: 'docs.example', monitor: 1, title_keywords: ['Budget'] },
    uploaded: true,
  });

  it.each([
    [at(10, 9, 0), 'today'],
    [at(9, 23, 59), 'yesterday'],
    [at(8, 9, 0), 'Monday, June 8'],
    [at(11, 9, 0), 'Thursday, June 11'],
  ])('day of %s reads %s', (ms, label) => {
    expect(dayLabel(ms, now)).toBe(label);
  });

  it.each([
    [0, '0 s'],
    [59_400, '59 s'],
    [59_600, '1 min'],
    [3_540_000, '59 min'],
    [3_600_000, '1 h'],
    [3_900_000, '1 h 5 min'],
  ])('%s ms reads %s', (ms, out) => {
    expect(durationText(ms)).toBe(out);
  });

  it('keys twins apart and groups rows by local day, newest first', () => {
    const events = [window(at(10, 11, 0)), window(at(10, 11, 0)), window(at(9, 18, 30), 'Mail')];
    const rows = eventRows(events);
    expect(new Set(rows.map((r) => r.key)).size).toBe(3);
    expect(rows[0]!.detail).toEqual(['docs.example', 'Keywords: Budget']);
    expect(rows[0]!.time).toBe('11:00 AM');
    const groups = groupByDay(rows, now);
    expect(groups.map((g) => [g.label, g.rows.length])).toEqual([
      ['today', 2],
      ['yesterday', 1],
    ]);
    // The same answer again gives the same keys, so a refetch keeps its rows.
    expect(eventRows(events).map((r) => r.key)).toEqual(rows.map((r) => r.key));
  });

  it.each([
    [{ source: 'desktop_afk', data: { status: 'locked' } }, 'Presence', 'Screen locked', []],
    [{ source: 'desktop_call', data: { app: 'Zoom', mic: true, camera: false } }, 'Call', 'Zoom', ['Microphone']],
    [{ source: 'place', data: { place_id: null, via: 'wifi' } }, 'Place', 'Unknown place', ['by Wi-Fi']],
  ])('a %j row', (partial, kind, title, detail) => {
    const [row] = eventRows([{ started_at: '2026-06-10T09:00:00.000Z', duration_ms: 1000, uploaded: false, ...partial } as RecentEvent]);
    expect([row!.kind, row!.title, row!.detail]).toEqual([kind, title, detail]);
  });
});
