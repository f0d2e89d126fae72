// What every text box that completes @-mentions shares: finding the "@…" being typed, writing a
// picked name in its place, the keys that move through the suggestions, and the list itself.
import type { JSX } from 'preact';

// A mention starts the text or follows one of these.
const BOUNDARY = /[\s([{<"'‘“*_~,.;:!?]/;

export interface MentionQuery {
  start: number; // index of the "@"
  q: string; // what follows it up to the caret
}

// The "@…" being typed right before the caret, if any.
export function openMentionQuery(text: string, caret: number): MentionQuery | null {
  const before = text.slice(0, caret);
  const at = before.lastIndexOf('@');
  if (at < 0 || (at > 0 && !BOUNDARY.test(before[at - 1]))) return null;
  const q = before.slice(at + 1);
  if (q.length > 60 || q.includes('\n') || q.startsWith(' ')) return null;
  return { start: at, q };
}

// Whether "@name" stands in the text as a mention (not inside another word).
export function hasMention(text: string, name: string): boolean {
  const token = `@${name}`;
  for (let at = text.indexOf(token); at >= 0; at = text.indexOf(token, at + 1)) if (at === 0 || BOUNDARY.test(text[at - 1])) return true;
  return false;
}

// Replaces the query before the caret with "@name " and puts the caret after it. The text and the
// caret change at once, so what is typed next lands after the name even before the next paint.
// Answers the new text.
export function insertMention(el: HTMLTextAreaElement, query: MentionQuery, name: string): string {
  const caret = el.selectionStart ?? el.value.length;
  const before = el.value.slice(0, query.start);
  const after = el.value.slice(caret);
  const insert = `@${name}${after.startsWith(' ') ? '' : ' '}`;
  const at = before.length + insert.length;
  el.value = before + insert + after;
  el.setSelectionRange(at, at);
  return el.value;
}

// Escape closes the list, the arrows move through it, Enter or Tab picks. Answers whether the key
// was the list's (the caller then does nothing more with it).
export function mentionListKey(
  e: KeyboardEvent,
  count: number,
  active: number,
  on: { move: (to: number) => void; pick: (index: number) => void; close: () => void },
): boolean {
  if (count === 0) return false;
  if (e.key === 'Escape') on.close();
  else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') on.move((active + (e.key === 'ArrowDown' ? 1 : count - 1)) % count);
  else if (e.key === 'Enter' || e.key === 'Tab') on.pick(Math.min(active, count - 1));
  else return false;
  e.preventDefault();
  return true;
}

export interface MentionChoice {
  type: string;
  id: number;
  name: string;
  hint: string;
}

export function MentionList(props: { id: string; items: MentionChoice[]; active: number; onPick: (index: number) => void; class?: string }): JSX.Element {
  return (
    <ul class={`mention-suggestions${props.class ? ` ${props.class}` : ''}`} id={props.id} role="listbox" aria-label="Mention suggestions">
      {props.items.map((c, i) => (
        <li
          key={`${c.type}-${c.id}`}
          role="option"
          aria-selected={i === props.active}
          class={i === props.active ? 'active' : ''}
          onMouseDown={(e) => {
            e.preventDefault();
            props.onPick(i);
          }}
        >
          <span>{c.name}</span> <small class="muted">{c.hint}</small>
        </li>
      ))}
    </ul>
  );
}
