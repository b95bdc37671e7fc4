import type { PrivacyLists, WifiPlace } from '../bridge/main-types';
import { trimWhiteSpace, type CheckedEntry, type CheckedPlace, type PlaceDraft } from './editors';

// What each editor sends: the entries as the native side keeps them, so what the window shows
// after a save is what is stored. Editors send only once every entry is valid.
export function privacyToSave(excluded: readonly CheckedEntry[], hidden: readonly CheckedEntry[]): PrivacyLists {
  return { excluded: excluded.map((e) => e.cleaned), private: hidden.map((e) => e.cleaned) };
}

// The tracker stores keywords as received: the editor sends them trimmed.
export function keywordsToSave(keywords: readonly CheckedEntry[]): string[] {
  return keywords.map((e) => e.cleaned);
}

export function placesToSave(places: readonly CheckedPlace[]): WifiPlace[] {
  return places.map((p) => ({ id: p.id.toLowerCase(), wifi_names: p.names.map((n) => n.cleaned) }));
}

// A blank field asks for the default shortcut; any other text goes as typed.
export function shortcutToSave(value: string): string | null {
  return trimWhiteSpace(value) === '' ? null : value;
}

export function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

export function samePlaces(a: readonly PlaceDraft[], b: readonly PlaceDraft[]): boolean {
  return a.length === b.length && a.every((p, i) => p.id === b[i]!.id && sameList(p.names, b[i]!.names));
}
