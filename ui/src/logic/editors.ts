// The native side's cleaning rules for the lists the main window edits, so that an editor can say
// what is wrong before anything is sent, and never sends what the native side would drop.

// Unicode White_Space (String.prototype.trim also takes U+FEFF and misses U+0085).
const EDGE_SPACE = /^[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/g;
const WORD = /[\p{Alphabetic}\p{Nd}\p{Nl}\p{No}]+/gu;

export function trimWhiteSpace(value: string): string {
  return value.replace(EDGE_SPACE, '');
}

const utf8 = new TextEncoder();

// Lower-case, trimmed, without one ".exe" and one leading "www.".
export function normalizeAppName(name: string): string {
  let out = trimWhiteSpace(name).toLowerCase();
  if (utf8.encode(out).length >= 4 && out.endsWith('.exe')) out = out.slice(0, -4);
  if (utf8.encode(out).length >= 4 && out.startsWith('www.')) out = out.slice(4);
  return out;
}

export function titleWords(text: string): string[] {
  return text.toLowerCase().match(WORD) ?? [];
}

// Why an entry would not be kept; null when it would.
export type EntryProblem = 'empty' | 'too_long' | 'no_words' | 'duplicate' | 'in_excluded' | 'too_many' | null;

export interface CheckedEntry {
  text: string; // as typed
  cleaned: string; // what the native side keeps
  problem: EntryProblem;
}

export const PRIVACY_MAX_ENTRIES = 200;
export const PRIVACY_MAX_UNITS = 253;
export const KEYWORD_MAX_UNITS = 100;

// One privacy list: each entry normalised, trailing dots dropped, then checked in order.
// `excluded` is the cleaned excluded list, for the private list's entries that it holds.
export function checkPrivacyList(entries: readonly string[], excluded: readonly string[] = []): CheckedEntry[] {
  const kept = new Set<string>();
  const hidden = new Set(excluded);
  return entries.map((text) => {
    const cleaned = normalizeAppName(text).replace(/\.+$/, '');
    let problem: EntryProblem = null;
    if (cleaned === '') problem = 'empty';
    else if (cleaned.length > PRIVACY_MAX_UNITS) problem = 'too_long';
    else if (kept.has(cleaned)) problem = 'duplicate';
    else if (kept.size >= PRIVACY_MAX_ENTRIES) problem = 'too_many';
    else if (hidden.has(cleaned)) problem = 'in_excluded';
    if (problem === null || problem === 'in_excluded') kept.add(cleaned);
    return { text, cleaned, problem };
  });
}

// Keywords: trimmed, 1 to 100 UTF-16 units, at least one word, no two with the same words.
export function checkKeywords(entries: readonly string[]): CheckedEntry[] {
  const seen = new Set<string>();
  return entries.map((text) => {
    const cleaned = trimWhiteSpace(text);
    const words = titleWords(cleaned);
    let problem: EntryProblem = null;
    if (cleaned === '') problem = 'empty';
    else if (cleaned.length > KEYWORD_MAX_UNITS) problem = 'too_long';
    else if (words.length === 0) problem = 'no_words';
    else if (seen.has(words.join('\u0000'))) problem = 'duplicate';
    if (problem === null) seen.add(words.join('\u0000'));
    return { text, cleaned, problem };
  });
}

export interface PlaceDraft {
  id: string;
  names: string[];
}

export interface CheckedPlace {
  id: string;
  idProblem: 'invalid' | 'duplicate' | null;
  names: CheckedEntry[];
  // A place whose names all fall away is dropped by the native side.
  noNames: boolean;
}

export const PLACE_MAX_NAMES = 10;
export const PLACE_MAX_COUNT = 200;

const UUID_SHAPE = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[1-8][0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}$/;

export function isPlaceId(id: string): boolean {
  return id === '00000000-0000-0000-0000-000000000000' || id === 'ffffffff-ffff-ffff-ffff-ffffffffffff' || UUID_SHAPE.test(id);
}

export function checkPlaces(places: readonly PlaceDraft[]): CheckedPlace[] {
  const ids = new Set<string>();
  return places.map((place) => {
    const kept: string[] = [];
    const names = place.names.map((text): CheckedEntry => {
      const cleaned = trimWhiteSpace(text);
      let problem: EntryProblem = null;
      if (cleaned === '') problem = 'empty';
      else if (kept.includes(cleaned)) problem = 'duplicate';
      else if (kept.length >= PLACE_MAX_NAMES) problem = 'too_many';
      if (problem === null) kept.push(cleaned);
      return { text, cleaned, problem };
    });
    let idProblem: CheckedPlace['idProblem'] = null;
    if (!isPlaceId(place.id)) idProblem = 'invalid';
    else if (ids.has(place.id.toLowerCase())) idProblem = 'duplicate';
    const noNames = kept.length === 0;
    if (idProblem === null && !noNames) ids.add(place.id.toLowerCase());
    return { id: place.id, idProblem, names, noNames };
  });
}

// A new place's id: a random version-4 UUID, lower-case.
export function newPlaceId(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const b = random(new Uint8Array(16));
  b[6] = (b[6]! & 0x0f) | 0x40;
  b[8] = (b[8]! & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// An editor may save only when every entry is kept as typed-and-cleaned: a problem on any entry
// keeps Save disabled, so nothing the native side would drop is ever sent.
export function entriesValid(entries: readonly CheckedEntry[]): boolean {
  return entries.every((e) => e.problem === null);
}

export function placesValid(places: readonly CheckedPlace[]): boolean {
  return places.length <= PLACE_MAX_COUNT && places.every((p) => p.idProblem === null && !p.noNames && entriesValid(p.names));
}
