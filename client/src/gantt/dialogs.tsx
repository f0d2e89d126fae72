// Create and edit dialogs of the Gantt. Validation is the server's: its problems are shown beside
// the fields they concern.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, type Answer, type Schemas } from '../api/client';
import { bump, toast } from '../store';
import { Field, FormDialog, FormError } from '../ui';
import { fmtDay, todayDay } from '../dates';
import { errorText, localDate, numberOrThrow } from '../errors';
import { useLoad } from '../load';
import type { Epic, GTask, Project } from './model';
import { EpicPredecessors } from './epicDeps';
import { JiraDialog } from '../views/jira';
import { useProjectExtras } from './projectExtras';

export type DialogState =
  | { kind: 'task'; taskId?: number; projectId?: number; epicId?: number | null }
  | { kind: 'project'; project?: Project }
  | { kind: 'epic'; epic?: Epic; projectId?: number };

type TaskOut = Answer<'/api/tasks', 'get'>[number];


type TaskType = NonNullable<Schemas['TaskCreate']['task_type']>;
type Status = NonNullable<Schemas['TaskCreate']['status']>;
type Priority = NonNullable<Schemas['TaskCreate']['priority']>;
const TYPES: TaskType[] = ['task', 'story', 'bug', 'milestone', 'subtask'];
const STATUSES: Status[] = ['new', 'in_progress', 'done', 'blocked'];
const PRIORITIES: Priority[] = ['low', 'medium', 'high', 'critical'];
const PROJECT_STATUSES = ['on_track', 'at_risk', 'off_track'];
const label = (s: string) => s.replace('_', ' ');

// Where a new row of a parent defaults to: the parent's own dates, else today and four days on.
function parentSpan(epic: Epic | undefined, project: Project | undefined): { start: string; end: string } | null {
  for (const x of [epic, project]) if (x?.start_date) return { start: x.start_date, end: x.end_date ?? x.start_date };
  return null;
}

// The warning shown before a row is saved outside its epic or project: spans only ever grow.
export function stretchNote(start: string, end: string, parents: Array<{ kind: string; name: string; start?: string | null; end?: string | null } | undefined>) {
  for (const p of parents) {
    if (!p || !p.start) continue;
    const pEnd = p.end ?? p.start;
    const early = start && start < p.start;
    const late = end && end > pEnd;
    if (!early && !late) continue;
    const from = early ? start : p.start;
    const to = late ? end : pEnd;
    return `Saving stretches the ${p.kind} “${p.name}” to ${localDate(from)} – ${localDate(to)}; it will not shrink back on its own.`;
  }
  return null;
}

// An assignee as the dialog shows it: one stored on the server (from the start, or by a Save whose
// later steps were refused) carries its id; changes are sent on Save.
interface AssigneeRow {
  id?: number;
  employee_id: number;
  allocation: string;
  removed?: boolean;
}

const TASK_FIELDS = ['name', 'project_id', 'epic_id', 'parent_id', 'task_type', 'start_date', 'end_date', 'progress', 'estimated_pd', 'dependencies', 'status', 'priority', 'allocation'] as const;

export function TaskDialog(props: {
  state: Extract<DialogState, { kind: 'task' }>;
  scenarioId: number;
  projects: Project[];
  epics: Epic[];
  tasks: GTask[];
  onClose: () => void;
}) {
  const editing = props.state.taskId !== undefined;
  const today = fmtDay(todayDay());
  const startProject = props.state.projectId ?? props.projects[0]?.id ?? 0;
  const startEpic = props.state.epicId ?? null;
  const span = parentSpan(
    props.epics.find((e) => e.id === startEpic),
    props.projects.find((p) => p.id === startProject),
  );
  const [task, setTask] = useState<TaskOut | null>(null);
  const [touched, setTouched] = useState(false);
  const createdId = useRef<number | null>(null);
  const [f, setF] = useState({
    name: '',
    project_id: startProject,
    epic_id: startEpic as number | null,
    parent_id: null as number | null,
    task_type: 'task',
    start_date: span?.start ?? today,
    end_date: span?.end ?? fmtDay(todayDay() + 4),
    progress: '0',
    estimated_pd: '',
    dependencies: '',
    status: 'new',
    priority: 'medium',
  });
  const [loadErr, setLoadErr] = useState<string | null>(null);
  const [assignees, setAssignees] = useState<AssigneeRow[]>([]);
  const [newAssignee, setNewAssignee] = useState({ employee_id: 0, allocation: '100' });
  const employees = useLoad(() => api.get('/api/employees', { query: { scenario_id: props.scenarioId } }), [props.scenarioId], { quiet: true }).data ?? [];

  // The stored task and its assignees fill the form once; what the user typed first is kept.
  const g = editing ? props.tasks.find((t) => Number(t.id) === props.state.taskId) : undefined;
  const stored = useLoad(
    async () => {
      if (!editing || !g) return null;
      const [list, as] = await Promise.all([
        api.get('/api/tasks', { query: { project_id: g.project_id } }),
        api.get('/api/assignments', { query: { task_id: props.state.taskId! } }),
      ]);
      return { task: list.find((x) => x.id === props.state.taskId) ?? null, assignments: as };
    },
    [],
    { quiet: true },
  );
  useEffect(() => {
    if (stored.error) setLoadErr(errorText(stored.error));
    const d = stored.data;
    if (!d || task) return;
    setAssignees(d.assignments.map((a) => ({ id: a.id, employee_id: a.employee_id, allocation: String(a.allocation) })));
    const t = d.task;
    if (!t) return;
    setTask(t);
    if (touched) return;
    setF({
      name: t.name,
      project_id: t.project_id,
      epic_id: t.epic_id ?? null,
      parent_id: t.parent_id ?? null,
      task_type: t.task_type || 'task',
      start_date: t.start_date ?? today,
      end_date: t.end_date ?? today,
      progress: String(t.progress ?? 0),
      estimated_pd: t.estimated_pd === null || t.estimated_pd === undefined ? '' : String(t.estimated_pd),
      dependencies: t.dependencies ?? '',
      status: t.status || 'new',
      priority: t.priority || 'medium',
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stored.data, stored.error]);

  const set = (k: keyof typeof f) => (e: Event) => {
    const v = (e.currentTarget as HTMLInputElement).value;
    setTouched(true);
    setF((prev) => {
      const n = { ...prev, [k]: v };
      // A new task follows the epic or project picked for it, until its dates were typed.
      if (!editing && (k === 'epic_id' || k === 'project_id') && prev.start_date === (span?.start ?? today)) {
        const sp = parentSpan(
          props.epics.find((x) => x.id === Number(k === 'epic_id' ? v : 0)),
          props.projects.find((x) => x.id === Number(k === 'project_id' ? v : prev.project_id)),
        );
        if (sp) {
          n.start_date = sp.start;
          n.end_date = sp.end;
        }
      }
      if (k === 'project_id') n.epic_id = null;
      return n;
    });
  };
  const epicsOfProject = props.epics.filter((e) => e.project_id === Number(f.project_id));
  const parents = props.tasks.filter(
    (t) => t.project_id === Number(f.project_id) && (t.parent_id === null || t.parent_id === undefined) && Number(t.id) !== props.state.taskId,
  );
  const taskName = new Map(props.tasks.map((t) => [Number(t.id), t.name]));
  const depNames = f.dependencies
    .split(',')
    .map((x) => x.trim())
    .filter(Boolean)
    .map((x) => taskName.get(Number(x)) ?? `#${x}`);
  const predecessorChoices = props.tasks.filter((t) => Number(t.id) !== props.state.taskId).slice(0, 500);
  const epic = props.epics.find((e) => e.id === Number(f.epic_id));
  const project = props.projects.find((p) => p.id === Number(f.project_id));
  const note = stretchNote(f.start_date, f.end_date, [
    epic && { kind: 'epic', name: epic.name, start: epic.start_date, end: epic.end_date },
    project && { kind: 'project', name: project.name, start: project.start_date, end: project.end_date },
  ]);

  // The assignee changes, sent after the task itself, in one go on Save. Each row remembers what
  // was sent, so a Save again after a refusal sends only what is left.
  const saveAssignees = async (taskId: number) => {
    let steps = 0;
    for (const a of assignees) {
      if (a.id !== undefined && a.removed) {
        await api.del('/api/assignments/{aid}', { path: { aid: a.id } });
        a.id = undefined;
        steps++;
      }
    }
    for (const a of assignees) {
      if (a.removed || a.id !== undefined) continue;
      const allocation = numberOrThrow(a.allocation, 'allocation') ?? 100;
      a.id = (await api.post('/api/assignments', { body: { task_id: taskId, employee_id: a.employee_id, allocation } })).id;
      steps++;
    }
    return steps;
  };

  const save = async () => {
    const common = {
      name: f.name,
      epic_id: f.epic_id === null || Number(f.epic_id) === 0 ? null : Number(f.epic_id),
      parent_id: f.parent_id === null || Number(f.parent_id) === 0 ? null : Number(f.parent_id),
      task_type: f.task_type as TaskType,
      start_date: f.start_date || null,
      end_date: f.end_date || null,
      progress: numberOrThrow(f.progress, 'progress') ?? 0,
      dependencies: f.dependencies,
      estimated_pd: numberOrThrow(f.estimated_pd, 'estimated_pd'),
      status: f.status as Status,
      priority: f.priority as Priority,
    };
    // Every figure is checked before the first request, so a typing slip sends nothing.
    for (const a of assignees) if (!a.removed && a.id === undefined) numberOrThrow(a.allocation, 'allocation');
    // A task created by a Save whose assignees were then refused is updated by the next Save.
    let tid = props.state.taskId ?? createdId.current;
    if (tid !== null) await api.put('/api/tasks/{tid}', { path: { tid }, body: { ...common, project_id: Number(f.project_id) } });
    else {
      tid = (await api.post('/api/tasks', { body: { ...common, project_id: Number(f.project_id) } })).id;
      createdId.current = tid;
      bump();
    }
    const steps = await saveAssignees(tid);
    // The server takes each assignee change as a request of its own, so Undo takes them back one
    // at a time: say so when there are several.
    if (steps > 0) toast(`Saved the task and ${steps} assignee change${steps > 1 ? 's' : ''}: Undo takes them back one step at a time`);
    bump();
    props.onClose();
  };

  const remove = async () => {
    if (!confirm(`Delete the task “${f.name}”?`)) return;
    await api.del('/api/tasks/{tid}', { path: { tid: props.state.taskId! } });
    toast('Task deleted');
    bump();
    props.onClose();
  };

  const addAssignee = () => {
    const id = Number(newAssignee.employee_id);
    if (!id) return;
    const shownRow = assignees.find((a) => a.employee_id === id && !a.removed);
    const removedRow = assignees.find((a) => a.employee_id === id && a.removed);
    // Someone shown already keeps the row; taking back a removal at the same allocation keeps
    // the stored assignment; anything else is a new assignment sent on Save.
    if (shownRow && shownRow.id === undefined) setAssignees(assignees.map((a) => (a === shownRow ? { ...a, allocation: newAssignee.allocation } : a)));
    else if (shownRow) return;
    else if (removedRow && removedRow.allocation === newAssignee.allocation) setAssignees(assignees.map((a) => (a === removedRow ? { ...a, removed: false } : a)));
    else setAssignees([...assignees, { employee_id: id, allocation: newAssignee.allocation }]);
    setNewAssignee({ employee_id: 0, allocation: '100' });
  };
  const removeAssignee = (row: AssigneeRow) =>
    setAssignees(row.id === undefined ? assignees.filter((a) => a !== row) : assignees.map((a) => (a === row ? { ...a, removed: true } : a)));
  const empName = new Map(employees.map((e) => [e.id, e.name]));
  const shown = assignees.filter((a) => !a.removed);
  // A person picked but not yet added counts on Save, as the one assignee field of a new task.
  const submit = async () => {
    if (newAssignee.employee_id && !assignees.some((a) => a.employee_id === Number(newAssignee.employee_id) && !a.removed)) {
      assignees.push({ employee_id: Number(newAssignee.employee_id), allocation: newAssignee.allocation });
    }
    await save();
  };

  return (
    <FormDialog
      title={editing ? `Edit task${task ? `: ${task.name}` : ''}` : 'New task'}
      onClose={props.onClose}
      onSubmit={submit}
      onDelete={editing ? remove : undefined}
      submit={editing ? 'Save' : 'Create task'}
      fields={TASK_FIELDS}
      note={note}
      wide
    >
      <div class="grid-form">
        <FormError text={loadErr} />
        <Field label="Name" name="name">
          <input name="name" value={f.name} onInput={set('name')} />
        </Field>
        <Field label="Project" name="project_id">
          <select name="project_id" value={f.project_id} onChange={set('project_id')}>
            {props.projects.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Epic" name="epic_id">
          <select name="epic_id" value={f.epic_id ?? 0} onChange={set('epic_id')}>
            <option value={0}>(none)</option>
            {epicsOfProject.map((e) => (
              <option key={e.id} value={e.id}>
                {e.name}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Type" name="task_type">
          <select name="task_type" value={f.task_type} onChange={set('task_type')}>
            {TYPES.map((t) => (
              <option key={t} value={t}>
                {t}
              </option>
            ))}
          </select>
        </Field>
        {f.task_type === 'subtask' && (
          <Field label="Parent task" name="parent_id">
            <select name="parent_id" value={f.parent_id ?? 0} onChange={set('parent_id')}>
              <option value={0}>(none)</option>
              {parents.map((t) => (
                <option key={t.id} value={t.id}>
                  {t.name}
                </option>
              ))}
            </select>
          </Field>
        )}
        <Field label="Start" name="start_date">
          <input name="start_date" type="date" value={f.start_date} onInput={set('start_date')} />
        </Field>
        <Field label="End" name="end_date">
          <input name="end_date" type="date" value={f.end_date} onInput={set('end_date')} />
        </Field>
        <Field label="Status" name="status">
          <select name="status" value={f.status} onChange={set('status')}>
            {STATUSES.map((s) => (
              <option key={s} value={s}>
                {label(s)}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Priority" name="priority">
          <select name="priority" value={f.priority} onChange={set('priority')}>
            {PRIORITIES.map((s) => (
              <option key={s} value={s}>
                {s}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Progress %" name="progress">
          <input name="progress" inputMode="numeric" value={f.progress} onInput={set('progress')} />
        </Field>
        <Field label="Estimate (PD)" name="estimated_pd">
          <input name="estimated_pd" inputMode="decimal" value={f.estimated_pd} onInput={set('estimated_pd')} placeholder="spreads into the Plan" />
        </Field>
        <Field
          label="Predecessors (task ids)"
          name="dependencies"
          class="span2"
          hint={depNames.length ? `Finishes before this starts: ${depNames.join(', ')}` : 'Finish-to-start'}
        >
          <div class="row">
            <input name="dependencies" value={f.dependencies} onInput={set('dependencies')} placeholder="e.g. 12, 15" />
            <select
              aria-label="Add predecessor"
              value=""
              onChange={(e) => {
                const v = e.currentTarget.value;
                if (!v) return;
                const list = f.dependencies.split(',').map((x) => x.trim()).filter(Boolean);
                if (!list.includes(v)) list.push(v);
                setF({ ...f, dependencies: list.join(', ') });
              }}
            >
              <option value="">add…</option>
              {predecessorChoices.map((t) => (
                <option key={t.id} value={t.id}>
                  {t.name}
                </option>
              ))}
            </select>
          </div>
        </Field>
        <div class="span2">
          <h3>Assignees</h3>
          <ul class="plain" aria-label="People assigned">
            {shown.map((a) => (
              <li key={`${a.id ?? 'new'}-${a.employee_id}`}>
                {empName.get(a.employee_id) ?? `#${a.employee_id}`} — {a.allocation}%{a.id === undefined ? ' (added on Save)' : ''}{' '}
                <button type="button" class="link" onClick={() => removeAssignee(a)}>
                  remove
                </button>
              </li>
            ))}
            {shown.length === 0 && <li class="muted">Nobody is assigned.</li>}
          </ul>
          <div class="row">
            <select
              aria-label="Assignee"
              value={newAssignee.employee_id}
              onChange={(e) => setNewAssignee({ ...newAssignee, employee_id: Number(e.currentTarget.value) })}
            >
              <option value={0}>{employees.length ? 'choose a person…' : 'no people in this scenario'}</option>
              {employees.map((e) => (
                <option key={e.id} value={e.id}>
                  {e.name}
                </option>
              ))}
            </select>
            <input
              aria-label="Allocation %"
              class="narrow"
              name="allocation"
              inputMode="numeric"
              value={newAssignee.allocation}
              onInput={(e) => setNewAssignee({ ...newAssignee, allocation: e.currentTarget.value })}
            />
            <span>%</span>
            <button type="button" onClick={addAssignee} disabled={!newAssignee.employee_id}>
              Assign
            </button>
          </div>
          {editing && <small class="muted">Assignee changes are saved with the task, or dropped on Cancel.</small>}
        </div>
      </div>
    </FormDialog>
  );
}

const PROJECT_FIELDS = ['name', 'status', 'start_date', 'end_date', 'budget', 'color', 'description'] as const;

export function ProjectDialog(props: { project?: Project; scenarioId: number; onClose: () => void }) {
  const p = props.project;
  const [f, setF] = useState({
    name: p?.name ?? '',
    description: p?.description ?? '',
    color: p?.color ?? '#0891b2',
    status: p?.status ?? 'on_track',
    start_date: p?.start_date ?? '',
    end_date: p?.end_date ?? '',
    budget: p?.budget === null || p?.budget === undefined ? '' : String(p.budget),
  });
  const extras = useProjectExtras(p, props.scenarioId);
  const [jira, setJira] = useState(false);
  const set = (k: keyof typeof f) => (e: Event) => setF({ ...f, [k]: (e.currentTarget as HTMLInputElement).value });
  const save = async () => {
    const body = {
      name: f.name,
      description: f.description || null,
      color: f.color,
      status: f.status,
      start_date: f.start_date || null,
      end_date: f.end_date || null,
      budget: numberOrThrow(f.budget, 'budget'),
      ...extras.fields,
    };
    const saved = p
      ? await api.put('/api/projects/{pid}', { path: { pid: p.id }, body })
      : await api.post('/api/projects', { body: { ...body, scenario_id: props.scenarioId } });
    await extras.saveLabels(saved.id);
    bump();
    props.onClose();
  };
  const remove = async () => {
    if (!p || !confirm(`Delete the project “${p.name}” with its epics and tasks?`)) return;
    await api.del('/api/projects/{pid}', { path: { pid: p.id } });
    bump();
    props.onClose();
  };
  if (jira && p) return <JiraDialog projectId={p.id} projectName={p.name} onClose={props.onClose} />;
  return (
    <FormDialog
      title={p ? `Edit project: ${p.name}` : 'New project'}
      onClose={props.onClose}
      onSubmit={save}
      onDelete={p ? remove : undefined}
      submit={p ? 'Save' : 'Create project'}
      fields={PROJECT_FIELDS}
    >
      <div class="grid-form">
        <Field label="Name" name="name">
          <input name="name" value={f.name} onInput={set('name')} />
        </Field>
        <Field label="Status" name="status">
          <select name="status" value={f.status} onChange={set('status')}>
            {PROJECT_STATUSES.map((s) => (
              <option key={s} value={s}>
                {label(s)}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Start" name="start_date">
          <input name="start_date" type="date" value={f.start_date} onInput={set('start_date')} />
        </Field>
        <Field label="End" name="end_date">
          <input name="end_date" type="date" value={f.end_date} onInput={set('end_date')} />
        </Field>
        <Field label="Budget" name="budget">
          <input name="budget" inputMode="decimal" value={f.budget} onInput={set('budget')} />
        </Field>
        <Field label="Colour" name="color">
          <input name="color" value={f.color} onInput={set('color')} />
        </Field>
        {extras.view}
        <Field label="Description" name="description" class="span2">
          <textarea name="description" value={f.description} onInput={set('description')} />
        </Field>
        {p && (
          <div class="span2">
            <button type="button" onClick={() => setJira(true)}>
              Connect to Jira…
            </button>
          </div>
        )}
      </div>
    </FormDialog>
  );
}

// A refused predecessor (a cycle) is said under the form: the picker has no field of its own.
const EPIC_FIELDS = ['name', 'project_id', 'start_date', 'end_date', 'color'] as const;

export function EpicDialog(props: { epic?: Epic; projectId?: number; projects: Project[]; onClose: () => void }) {
  const ep = props.epic;
  const firstProject = props.projects.find((p) => p.id === (ep?.project_id ?? props.projectId)) ?? props.projects[0];
  const [f, setF] = useState({
    name: ep?.name ?? '',
    project_id: firstProject?.id ?? 0,
    color: ep?.color ?? '#7c3aed',
    // A new epic starts with its project's dates.
    start_date: ep ? ep.start_date ?? '' : firstProject?.start_date ?? '',
    end_date: ep ? ep.end_date ?? '' : firstProject?.end_date ?? '',
    dependencies: ep?.dependencies ?? '',
  });
  const set = (k: keyof typeof f) => (e: Event) => setF({ ...f, [k]: (e.currentTarget as HTMLInputElement).value });
  const project = props.projects.find((p) => p.id === Number(f.project_id));
  const note = stretchNote(f.start_date, f.end_date, [project && { kind: 'project', name: project.name, start: project.start_date, end: project.end_date }]);
  const save = async () => {
    const body = {
      name: f.name,
      color: f.color,
      start_date: f.start_date || null,
      end_date: f.end_date || null,
      dependencies: f.dependencies,
    };
    if (ep) await api.put('/api/epics/{eid}', { path: { eid: ep.id }, body });
    else await api.post('/api/epics', { body: { ...body, project_id: Number(f.project_id) } });
    bump();
    props.onClose();
  };
  const remove = async () => {
    if (!ep || !confirm(`Delete the epic “${ep.name}”? Its tasks stay in the project.`)) return;
    await api.del('/api/epics/{eid}', { path: { eid: ep.id } });
    bump();
    props.onClose();
  };
  return (
    <FormDialog
      title={ep ? `Edit epic: ${ep.name}` : 'New epic'}
      onClose={props.onClose}
      onSubmit={save}
      onDelete={ep ? remove : undefined}
      submit={ep ? 'Save' : 'Create epic'}
      fields={EPIC_FIELDS}
      note={note}
    >
      <div class="grid-form">
        <Field label="Name" name="name">
          <input name="name" value={f.name} onInput={set('name')} />
        </Field>
        <Field label="Project" name="project_id">
          <select name="project_id" value={f.project_id} disabled={!!ep} onChange={set('project_id')}>
            {props.projects.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Start" name="start_date">
          <input name="start_date" type="date" value={f.start_date} onInput={set('start_date')} />
        </Field>
        <Field label="End" name="end_date">
          <input name="end_date" type="date" value={f.end_date} onInput={set('end_date')} />
        </Field>
        <Field label="Colour" name="color">
          <input name="color" value={f.color} onInput={set('color')} />
        </Field>
        <EpicPredecessors value={f.dependencies} epicId={ep?.id} onChange={(dependencies) => setF({ ...f, dependencies })} />
      </div>
    </FormDialog>
  );
}
