// The message box: Enter sends, Shift+Enter breaks the line, and "@" offers the scenario's
// projects, people, labels, epics, milestones and tasks from the server's mention search.
import { useEffect, useRef, useState } from 'preact/hooks';
import { chatApi, type MentionGroups, type MentionRef, type MentionType } from './api';
import { hasMention, insertMention, MentionList, mentionListKey, openMentionQuery, type MentionQuery } from '../mentions';

const GROUPS: Array<[keyof MentionGroups, MentionType, string]> = [
  ['projects', 'project', 'Project'],
  ['employees', 'employee', 'Person'],
  ['labels', 'label', 'Label'],
  ['epics', 'epic', 'Epic'],
  ['milestones', 'milestone', 'Milestone'],
  ['tasks', 'task', 'Task'],
];

interface Suggestion extends MentionRef {
  hint: string;
}

export const mentionStillIn = (text: string, m: MentionRef) => hasMention(text, m.name);

export function Composer(props: {
  scenarioId: number;
  busy: boolean;
  // The conversation is still opening.
  disabled: boolean;
  // No model is set up: only slash commands, which need none, can be sent.
  needsSetup: boolean;
  onSend: (text: string, mentions: MentionRef[]) => void;
  onStop: () => void;
}) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const [text, setText] = useState('');
  const [picked, setPicked] = useState<MentionRef[]>([]);
  const [query, setQuery] = useState<MentionQuery | null>(null);
  const [shown, setShown] = useState<Suggestion[]>([]);
  const [active, setActive] = useState(0);

  useEffect(() => {
    if (!query) {
      setShown([]);
      return;
    }
    const ctl = new AbortController();
    chatApi
      .mentions(props.scenarioId, query.q, ctl.signal)
      .then((g) => {
        const out: Suggestion[] = [];
        for (const [key, type, label] of GROUPS) for (const x of g[key] ?? []) out.push({ type, id: x.id, name: x.name, hint: label });
        setShown(out.slice(0, 12));
        setActive(0);
      })
      .catch(() => undefined);
    return () => ctl.abort();
  }, [query?.q, query?.start, props.scenarioId]);

  const track = () => {
    const el = ref.current;
    if (el) setQuery(openMentionQuery(el.value, el.selectionStart ?? el.value.length));
  };
  const pick = (s: Suggestion) => {
    const el = ref.current;
    if (!el || !query) return;
    setText(insertMention(el, query, s.name));
    setPicked((p) => [...p.filter((x) => !(x.type === s.type && x.id === s.id)), { type: s.type, id: s.id, name: s.name }]);
    setQuery(null);
  };
  const send = () => {
    const t = text.trim();
    if (!t || props.busy || props.disabled || (props.needsSetup && !t.startsWith('/'))) return;
    props.onSend(t, picked.filter((m) => mentionStillIn(t, m)));
    setText('');
    setPicked([]);
    setQuery(null);
  };
  const open = query !== null && shown.length > 0;
  const onKeyDown = (e: KeyboardEvent) => {
    if (open && mentionListKey(e, shown.length, active, { move: setActive, pick: (i) => pick(shown[i]), close: () => setQuery(null) })) return;
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      send();
    }
  };
  return (
    <div class="chat-composer">
      {open && <MentionList id="chat-mention-suggestions" class="chat-suggestions" items={shown} active={active} onPick={(i) => pick(shown[i])} />}
      <textarea
        ref={ref}
        aria-label="Message to the assistant"
        placeholder={
          props.needsSetup
            ? 'Set up a language model first. /status works without one.'
            : 'Ask about the plan, or ask for a change. @ mentions a project, a person…'
        }
        rows={3}
        value={text}
        disabled={props.disabled}
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={open}
        aria-controls="chat-mention-suggestions"
        onInput={(e) => {
          setText(e.currentTarget.value);
          track();
        }}
        onKeyDown={onKeyDown}
        onClick={track}
        onBlur={() => setQuery(null)}
      />
      <div class="chat-composer-actions">
        {props.busy ? (
          <button type="button" class="danger" onClick={props.onStop}>
            Stop
          </button>
        ) : (
          <button
            type="button"
            class="primary"
            disabled={props.disabled || !text.trim() || (props.needsSetup && !text.trim().startsWith('/'))}
            onClick={send}
          >
            Send
          </button>
        )}
      </div>
    </div>
  );
}
