// A Markdown text area that completes @-mentions of the scenario's projects, people, labels, epics,
// milestones and tasks. A picked name is written into the text and kept as a mention; the server
// keeps a mention only while its "@name" stays in the text.
import { useRef, useState } from 'preact/hooks';
import { useLoad } from '../load';
import { api, type Schemas } from '../api/client';
import { hasMention, insertMention, MentionList, mentionListKey, openMentionQuery, type MentionQuery } from '../mentions';

export type Mention = Schemas['NoteMention'];
interface Candidate {
  type: Mention['type'];
  id: number;
  name: string;
  hint: string;
}

const KIND_LABEL: Record<string, string> = {
  project: 'Project',
  employee: 'Person',
  label: 'Label',
  epic: 'Epic',
  milestone: 'Milestone',
  task: 'Task',
};
const MAX_SHOWN = 8;
const MAX_MENTIONS = 50;

// Everything of the scenario a note can mention, loaded once per open editor.
export function useMentionCandidates(scenarioId: number): Candidate[] {
  const loaded = useLoad(
    async () => {
      const q = { query: { scenario_id: scenarioId } };
      const [projects, people, labels, epics, tasks] = await Promise.all([
        api.get('/api/projects', q),
        api.get('/api/employees', q),
        api.get('/api/labels', q),
        api.get('/api/epics', q),
        api.get('/api/tasks', q),
      ]);
      const projectName = new Map(projects.map((p) => [p.id, p.name]));
      return [
        ...projects.map((p) => ({ type: 'project', id: p.id, name: p.name, hint: KIND_LABEL.project })),
        ...people.map((e) => ({ type: 'employee', id: e.id, name: e.name, hint: e.role ? `${KIND_LABEL.employee} · ${e.role}` : KIND_LABEL.employee })),
        ...labels.map((l) => ({ type: 'label', id: l.id, name: l.name, hint: KIND_LABEL.label })),
        ...epics.map((e) => ({ type: 'epic', id: e.id, name: e.name, hint: `${KIND_LABEL.epic} · ${projectName.get(e.project_id) ?? ''}` })),
        ...tasks.map((t) => {
          const type = t.task_type === 'milestone' ? 'milestone' : 'task';
          return { type, id: t.id, name: t.name, hint: `${KIND_LABEL[type]} · ${projectName.get(t.project_id) ?? ''}` };
        }),
      ] as Candidate[];
    },
    [scenarioId],
    // Without the lists the text area still works; it just offers nothing.
    { quiet: true },
  );
  return loaded.data ?? [];
}

export function searchCandidates(all: Candidate[], q: string): Candidate[] {
  const needle = q.trim().toLowerCase();
  const scored: { c: Candidate; score: number }[] = [];
  for (const c of all) {
    const name = c.name.toLowerCase();
    const at = needle ? name.indexOf(needle) : 0;
    if (at < 0) continue;
    scored.push({ c, score: at === 0 ? 0 : name[at - 1] === ' ' ? 1 : 2 });
  }
  scored.sort((a, b) => a.score - b.score || a.c.name.length - b.c.name.length || a.c.name.localeCompare(b.c.name));
  return scored.slice(0, MAX_SHOWN).map((s) => s.c);
}

// The mentions to send with a body: the picked ones still in the text, then every "@Name" typed by
// hand that names exactly one thing of the scenario.
export function mentionsForBody(body: string, picked: Mention[], all: Candidate[]): Mention[] {
  const out: Mention[] = [];
  const seen = new Set<string>();
  const add = (m: Mention) => {
    const k = `${m.type}:${m.id}:${m.text}`;
    if (!seen.has(k) && out.length < MAX_MENTIONS) {
      seen.add(k);
      out.push(m);
    }
  };
  for (const m of picked) if (hasMention(body, m.text)) add(m);
  if (body.includes('@')) {
    const byName = new Map<string, Candidate[]>();
    for (const c of all) byName.set(c.name, [...(byName.get(c.name) ?? []), c]);
    const texts = new Set(out.map((m) => m.text));
    for (const [name, cs] of byName) {
      if (cs.length !== 1 || texts.has(name) || !name.trim() || !hasMention(body, name)) continue;
      // "@Ann Lee" also holds "@Ann": the longer name wins.
      if ([...byName.keys()].some((other) => other.length > name.length && other.startsWith(name) && hasMention(body, other))) continue;
      add({ type: cs[0].type, id: cs[0].id, text: name });
    }
  }
  return out;
}

export function MentionTextarea(props: {
  label: string;
  value: string;
  candidates: Candidate[];
  onInput: (text: string) => void;
  onPick: (m: Mention) => void;
  rows?: number;
  name?: string;
}) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const [query, setQuery] = useState<MentionQuery | null>(null);
  const [active, setActive] = useState(0);
  const shown = query ? searchCandidates(props.candidates, query.q) : [];
  const open = shown.length > 0;

  const track = () => {
    const el = ref.current;
    if (!el) return;
    const q = openMentionQuery(el.value, el.selectionStart ?? el.value.length);
    setQuery(q);
    if (!q || q.q !== query?.q) setActive(0);
  };
  const pick = (c: Candidate) => {
    const el = ref.current;
    if (!el || !query) return;
    props.onInput(insertMention(el, query, c.name));
    props.onPick({ type: c.type, id: c.id, text: c.name });
    setQuery(null);
  };
  const onKeyDown = (e: KeyboardEvent) =>
    mentionListKey(e, shown.length, active, { move: setActive, pick: (i) => pick(shown[i]), close: () => setQuery(null) });
  return (
    <div class="field mention-field">
      <label for="mention-text">{props.label}</label>
      <div class="mention-box">
      <textarea
        id="mention-text"
        ref={ref}
        name={props.name}
        rows={props.rows ?? 8}
        value={props.value}
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={open}
        aria-controls="mention-suggestions"
        onInput={(e) => {
          props.onInput(e.currentTarget.value);
          track();
        }}
        onKeyDown={onKeyDown}
        onKeyUp={(e) => ['ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(e.key) && track()}
        onClick={track}
        onBlur={() => setQuery(null)}
      />
      {open && <MentionList id="mention-suggestions" items={shown} active={active} onPick={(i) => pick(shown[i])} />}
      </div>
      <small>Type @ to mention a project, a person, a label, an epic or a task.</small>
    </div>
  );
}
