// Where a row lives: a project moved or copied into another scenario, an epic made a project of its
// own, a task made an epic. One small menu opens them from a Gantt row or a Portfolio line; every
// refusal is the server's own sentence.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { api, ApiError, type Answer } from '../api/client';
import { bump, getState, loadScenarios, toast } from '../store';
import { Dialog, Field, FormError } from '../ui';

export interface ActionTarget {
  kind: 'project' | 'epic' | 'task';
  id: number;
  name: string;
  subtask?: boolean;
}

type Action = 'move' | 'copy' | 'epic-to-project' | 'task-to-epic';
type Preview = Answer<'/api/projects/{pid}/relocation-preview', 'get'>;

const errText = (e: unknown) => (e instanceof ApiError ? e.message : e instanceof Error ? e.message : String(e));

export function actionsFor(t: ActionTarget): { action: Action; label: string }[] {
  if (t.kind === 'project')
    return [
      { action: 'move', label: 'Move to scenario…' },
      { action: 'copy', label: 'Copy to scenario…' },
    ];
  if (t.kind === 'epic') return [{ action: 'epic-to-project', label: 'Make a project' }];
  return t.subtask ? [] : [{ action: 'task-to-epic', label: 'Make an epic' }];
}

// The "⋯" button of a row; opens the menu at the button.
export function RowActionsButton(props: { target: ActionTarget; onOpen: (t: ActionTarget, at: DOMRect) => void; tabIndex?: number }) {
  if (actionsFor(props.target).length === 0) return null;
  return (
    <button
      class="row-actions"
      tabIndex={props.tabIndex}
      aria-label={`Actions for ${props.target.name}`}
      title="Move, copy or convert"
      onClick={(e) => {
        e.stopPropagation();
        props.onOpen(props.target, (e.currentTarget as HTMLElement).getBoundingClientRect());
      }}
    >
      ⋯
    </button>
  );
}

// The menu of one row, then the dialog of the chosen action.
export function RowActions(props: { target: ActionTarget; at: DOMRect; onClose: () => void }) {
  const [action, setAction] = useState<Action | null>(null);
  const menu = useRef<HTMLDivElement>(null);
  // In the paint that shows the menu, so a quick Escape or click outside is never missed.
  useLayoutEffect(() => {
    if (action) return;
    menu.current?.querySelector<HTMLElement>('button')?.focus();
    const onDown = (e: MouseEvent) => {
      if (menu.current && !menu.current.contains(e.target as Node)) props.onClose();
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && props.onClose();
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [action]);
  const t = props.target;
  if (action === 'move' || action === 'copy') return <RelocateDialog mode={action} project={t} onClose={props.onClose} />;
  if (action === 'epic-to-project' || action === 'task-to-epic')
    return <ConvertDialog action={action} target={t} onClose={props.onClose} />;
  return (
    <div
      class="menu"
      role="menu"
      aria-label={`Actions for ${t.name}`}
      ref={menu}
      style={{ left: `${Math.min(props.at.left, window.innerWidth - 220)}px`, top: `${props.at.bottom + 2}px` }}
    >
      {actionsFor(t).map((a) => (
        <button key={a.action} role="menuitem" onClick={() => setAction(a.action)}>
          {a.label}
        </button>
      ))}
    </div>
  );
}

const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

// The non-zero counts in words; the notes and their files always travel.
function goesAlong(c: Preview['counts']): string {
  const parts = [
    [c.epics, 'epic'],
    [c.issues, 'issue'],
    [c.subtasks, 'subtask'],
    [c.assignments, 'assignment'],
    [c.allocations, 'allocation row'],
  ] as const;
  const words = parts.filter(([n]) => n > 0).map(([n, w]) => plural(n, w));
  return [...words, 'the notes and their files'].join(', ');
}

function Summary(props: { preview: Preview; mode: 'move' | 'copy' }) {
  const c = props.preview.counts;
  const links = props.preview.cross_project_dependency_links;
  const cut = props.mode === 'move' ? links.outbound + links.inbound : links.outbound;
  const p = props.preview;
  return (
    <div class="relocate-summary" aria-label="What goes along">
      <p>Goes along: {goesAlong(c)}.</p>
      <p>
        People: {plural(c.resources, 'person', 'people')}
        {p.resource_matches !== null && p.resource_matches !== undefined
          ? ` (${p.resource_matches} found in the target by e-mail, ${p.resource_creates ?? 0} added to it)`
          : ' (added to the new scenario)'}
        ; labels: {c.labels}.
      </p>
      {cut > 0 && (
        <p class="warn">
          {plural(cut, 'dependency link')} to other projects {props.mode === 'move' ? 'will be removed' : 'will not be copied'}.
        </p>
      )}
      {p.has_jira_config && props.mode === 'copy' && <p class="muted">The Jira configuration is not copied.</p>}
      {props.mode === 'move' ? (
        <p class="muted">
          Ids stay as they are. A snapshot of this scenario is taken first; the move itself cannot be undone.
        </p>
      ) : (
        <p class="muted">The copy gets new ids; this project stays as it is. The copy cannot be undone.</p>
      )}
    </div>
  );
}

const NEW = 'new';

export function RelocateDialog(props: { mode: 'move' | 'copy'; project: ActionTarget; onClose: () => void }) {
  const current = getState().scenarioId;
  const others = getState().scenarios.filter((s) => s.id !== current);
  const [target, setTarget] = useState<string>(NEW);
  const [name, setName] = useState('');
  const [preview, setPreview] = useState<Preview | null>(null);
  const [err, setErr] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const pid = props.project.id;

  useEffect(() => {
    let live = true;
    setErr(null);
    setPreview(null);
    const query = target === NEW ? {} : { target_scenario_id: Number(target) };
    api
      .get('/api/projects/{pid}/relocation-preview', { path: { pid }, query })
      .then((p) => {
        if (!live) return;
        setPreview(p);
        if (target === NEW) setName((typed) => typed || p.suggested_scenario_name);
      })
      .catch((e) => live && setErr(errText(e)));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [target]);

  const submit = async (e: Event) => {
    e.preventDefault();
    setErr(null);
    setBusy(true);
    const body = target === NEW ? { scenario_name: name } : { target_scenario_id: Number(target) };
    try {
      const path = props.mode === 'move' ? '/api/projects/{pid}/move-to-scenario' : '/api/projects/{pid}/copy-to-scenario';
      const out = await api.post(path, { path: { pid }, body });
      toast(
        `${props.mode === 'move' ? 'Moved' : 'Copied'} “${props.project.name}” to “${out.scenario.name}”` +
          (out.dropped_dependency_links > 0 ? ` (${plural(out.dropped_dependency_links, 'dependency link')} left behind)` : ''),
      );
      await loadScenarios(current ?? undefined);
      bump();
      props.onClose();
    } catch (x) {
      setErr(errText(x));
      setBusy(false);
    }
  };

  const verb = props.mode === 'move' ? 'Move' : 'Copy';
  return (
    <Dialog title={`${verb} “${props.project.name}” to another scenario`} onClose={props.onClose}>
      <form onSubmit={submit}>
        <Field label="Target scenario">
          <select name="target" value={target} onChange={(e) => setTarget(e.currentTarget.value)}>
            <option value={NEW}>A new scenario…</option>
            {others.map((s) => (
              <option key={s.id} value={String(s.id)}>
                {s.name}
              </option>
            ))}
          </select>
        </Field>
        {target === NEW && (
          <Field label="Name of the new scenario">
            {/* Open for typing once the suggestion is in, so it never lands on top of what was typed. */}
            <input
              name="scenario_name"
              value={name}
              maxLength={100}
              disabled={!preview}
              onInput={(e) => setName(e.currentTarget.value)}
            />
          </Field>
        )}
        {preview ? <Summary preview={preview} mode={props.mode} /> : <p class="muted">Looking at what goes along…</p>}
        <FormError text={err} />
        <div class="actions">
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button class="primary" type="submit" disabled={busy || !preview}>
            {verb}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

export function ConvertDialog(props: { action: 'epic-to-project' | 'task-to-epic'; target: ActionTarget; onClose: () => void }) {
  const [carry, setCarry] = useState(true);
  const [err, setErr] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const epic = props.action === 'epic-to-project';

  const submit = async (e: Event) => {
    e.preventDefault();
    setErr(null);
    setBusy(true);
    try {
      if (epic) {
        const p = await api.post('/api/epics/{eid}/convert-to-project', {
          path: { eid: props.target.id },
          body: { move_linked_notes: carry },
        });
        toast(`“${props.target.name}” is now the project “${p.name}”`);
      } else {
        const made = await api.post('/api/tasks/{tid}/convert-to-epic', {
          path: { tid: props.target.id },
          body: { move_assignees_to_children: carry },
        });
        toast(`“${props.target.name}” is now the epic “${made.name}”`);
      }
      bump();
      props.onClose();
    } catch (x) {
      setErr(errText(x));
      setBusy(false);
    }
  };

  return (
    <Dialog title={epic ? `Make “${props.target.name}” a project` : `Make “${props.target.name}” an epic`} onClose={props.onClose}>
      <form onSubmit={submit}>
        <p class="lead">
          {epic
            ? 'The epic becomes a project of its own in this scenario, with all its issues and their subtasks. Ids, dates, assignments and dependencies stay as they are.'
            : 'A new epic takes the task’s name, dates, status and estimate; the task’s subtasks become its tasks, and the task itself is removed.'}
        </p>
        <label class="check">
          <input type="checkbox" name="carry" checked={carry} onChange={(e) => setCarry(e.currentTarget.checked)} />
          {epic ? 'Move the notes linked to the epic and its issues along' : 'Give the task’s assignees to each of its subtasks'}
        </label>
        <p class="muted">Undo takes the conversion back.</p>
        <FormError text={err} />
        <div class="actions">
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button class="primary" type="submit" disabled={busy}>
            {epic ? 'Make a project' : 'Make an epic'}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
