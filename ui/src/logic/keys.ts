// Keys the windows act on. Inside a text field only Escape and Enter keep their window meaning:
// a letter typed there is text, never a shortcut.
export function isTextEntry(target: EventTarget | null): boolean {
  const el = target as { tagName?: string; isContentEditable?: boolean; type?: string } | null;
  if (!el || typeof el.tagName !== 'string') return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName.toUpperCase();
  if (tag === 'TEXTAREA') return true;
  if (tag !== 'INPUT') return false;
  return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file'].includes((el.type ?? 'text').toLowerCase());
}

export type WindowKey = 'hide' | 'record' | null;

export function windowKey(event: { key: string; target: EventTarget | null; ctrlKey: boolean; metaKey: boolean; altKey: boolean }): WindowKey {
  if (event.key === 'Escape') return 'hide';
  if (isTextEntry(event.target) || event.ctrlKey || event.metaKey || event.altKey) return null;
  if (event.key === 'r' || event.key === 'R') return 'record';
  return null;
}
