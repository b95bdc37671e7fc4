import { useRef } from 'preact/hooks';
import type { CheckedEntry } from '../../logic/editors';
import { mainText } from '../../i18n/main';

let nextId = 0;

// One editable list: a text field per entry, each with its problem said next to it, a remove
// button per entry and one to add an entry (which takes the focus).
export function ListField({
  legend,
  hint,
  entries,
  checked,
  onChange,
}: {
  legend: string;
  hint?: string;
  entries: string[];
  checked: CheckedEntry[];
  onChange: (next: string[]) => void;
}) {
  const id = useRef(`list-${nextId++}`).current;
  const focusLast = useRef(false);
  const set = (i: number, value: string) => onChange(entries.map((e, j) => (j === i ? value : e)));
  const remove = (i: number) => onChange(entries.filter((_, j) => j !== i));
  return (
    <fieldset class="stack list-field">
      <legend>{legend}</legend>
      {hint && <p class="muted">{hint}</p>}
      <ul class="plain stack">
        {entries.map((entry, i) => {
          const problem = checked[i]?.problem ?? null;
          const problemId = `${id}-${i}-problem`;
          return (
            <li key={i} class="row">
              <input
                type="text"
                value={entry}
                aria-label={`${legend}: ${mainText.settings.entry} ${i + 1}`}
                aria-invalid={problem !== null}
                aria-describedby={problem ? problemId : undefined}
                ref={(el) => {
                  if (el && focusLast.current && i === entries.length - 1) {
                    focusLast.current = false;
                    el.focus();
                  }
                }}
                onInput={(e) => set(i, e.currentTarget.value)}
              />
              <button type="button" aria-label={mainText.main.remove(entry.trim() || `${mainText.settings.entry} ${i + 1}`)} onClick={() => remove(i)}>
                ×
              </button>
              {problem && (
                <span id={problemId} class="error problem">
                  {mainText.settings.problems[problem]}
                </span>
              )}
            </li>
          );
        })}
      </ul>
      <button
        type="button"
        onClick={() => {
          focusLast.current = true;
          onChange([...entries, '']);
        }}
      >
        {`${mainText.main.add}: ${legend}`}
      </button>
    </fieldset>
  );
}

// Save, and what is not saved yet: Save stays off while anything is invalid or nothing changed.
export function SaveBar({ dirty, valid, saving, error, saved, onSave, onRevert }: { dirty: boolean; valid: boolean; saving: boolean; error: string | null; saved: boolean; onSave: () => void; onRevert: () => void }) {
  return (
    <div class="row">
      <button type="button" class="primary" disabled={!dirty || !valid || saving} onClick={onSave}>
        {saving ? mainText.main.saving : mainText.main.save}
      </button>
      {dirty && (
        <button type="button" onClick={onRevert}>
          {mainText.main.revert}
        </button>
      )}
      <span role="status" class="muted">
        {dirty ? mainText.main.unsaved : saved ? mainText.main.saved : ''}
      </span>
      {error && (
        <span role="alert" class="error">
          {error}
        </span>
      )}
    </div>
  );
}
