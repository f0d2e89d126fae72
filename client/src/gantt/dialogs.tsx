// Create and edit dialogs of the Gantt. Validation is the server's: its message is shown as is.
import { useEffect, useState } from 'preact/hooks';
import { api, ApiError, type Answer, type Schemas } from '../api/client';
import { bump, toast } from '../store';
import { Dialog, Field, FormActions, FormError, numOrNull } from '../ui';
import { fmtDay, todayDay } from '../dates';
import type { Epic, GTask, Project } from './model';

export type DialogState =
  | { kind: 'task'; taskId?: number; projectId?: number; epicId?: number | null }
  | { kind: 'project'; project?: Project }
  | { kind: 'epic'; epic?: Epic; projectId?: number };

type Employee = Answer<'/api/employees', 'get'>[number];
type Assignment = Answer<'/api/assignments', 'get'>[number];
type TaskOut = Answer<'/api/tasks', 'get'>[number];

const errText = (e: unknown) => (e instanceof ApiError ? e.message : e instanceof Error ? e.message : String(e));

type TaskType = NonNullable<Schemas['TaskCreate']['task_type']>;
type Status = NonNullable<Schemas['TaskCreate']['status']>;
type Priority = NonNullable<Schemas['TaskCreate']['priority']>;
const TYPES: TaskType[] = ['task', 'story', 'bug', 'milestone', 'subtask'];
const STATUSES: Status[] = ['new', 'in_progress', 'done', 'blocked'];
const PRIORITIES: Priority[] = ['low', 'medium', 'high', 'critical'];
const PROJECT_STATUSES = ['on_track', 'at_risk', 'off_track'];
const label = (s: string) => s.replace('_', ' ');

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
  const [task, setTask] = useState<TaskOut | null>(null);
  const [f, setF] = useState({
    name: '',
    project_id: props.state.projectId ?? props.projects[0]?.id ?? 0,
    epic_id: (props.state.epicId ?? null) as number | null,
    parent_id: null as number | null,
    task_type: 'task',
    start_date: today,
    end_date: fmtDay(todayDay() + 4),
    progress: '0',
    estimated_pd: '',
    dependencies: '',
    status: 'new',
    priority: 'medium',
  });
  const [err, setErr] = useState<string | null>(null);
  const [employees, setEmployees] = useState<Employee[]>([]);
  const [assignments, setAssignments] = useState<Assignment[]>([]);
  const [newAssignee, setNewAssignee] = useState({ employee_id: 0, allocation: '100' });

  useEffect(() => {
    api.get('/api/employees', { query: { scenario_id: props.scenarioId } }).then(setEmployees).catch(() => undefined);
    if (!editing) return;
    const g = props.tasks.find((t) => Number(t.id) === props.state.taskId);
    if (!g) return;
    api
      .get('/api/tasks', { query: { project_id: g.project_id } })
      .then((list) => {
        const t = list.find((x) => x.id === props.state.taskId);
        if (!t) return;
        setTask(t);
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
      })
      .catch((e) => setErr(errText(e)));
    loadAssignments();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const loadAssignments = () => {
    if (props.state.taskId === undefined) return;
    api
      .get('/api/assignments', { query: { task_id: props.state.taskId } })
      .then(setAssignments)
      .catch(() => undefined);
  };

  const set = (k: keyof typeof f) => (e: Event) => {
    const v = (e.currentTarget as HTMLInputElement).value;
    setF({ ...f, [k]: v });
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

  const save = async (e: Event) => {
    e.preventDefault();
    setErr(null);
    const common = {
      name: f.name,
      epic_id: f.epic_id === null || Number(f.epic_id) === 0 ? null : Number(f.epic_id),
      parent_id: f.parent_id === null || Number(f.parent_id) === 0 ? null : Number(f.parent_id),
      task_type: f.task_type as TaskType,
      start_date: f.start_date || null,
      end_date: f.end_date || null,
      progress: numOrNull(f.progress) ?? 0,
      dependencies: f.dependencies,
      estimated_pd: numOrNull(f.estimated_pd),
      status: f.status as Status,
      priority: f.priority as Priority,
    };
    try {
      if (editing) {
        await api.put('/api/tasks/{tid}', { path: { tid: props.state.taskId! }, body: { ...common, project_id: Number(f.project_id) } });
      } else {
        const created = await api.post('/api/tasks', { body: { ...common, project_id: Number(f.project_id) } });
        if (newAssignee.employee_id) {
          await api.post('/api/assignments', {
            body: { task_id: created.id, employee_id: Number(newAssignee.employee_id), allocation: numOrNull(newAssignee.allocation) ?? 100 },
          });
        }
      }
      bump();
      props.onClose();
    } catch (x) {
      setErr(errText(x));
    }
  };

  const remove = async () => {
    if (!confirm(`Delete the task “${f.name}”?`)) return;
    try {
      await api.del('/api/tasks/{tid}', { path: { tid: props.state.taskId! } });
      toast('Task deleted');
      bump();
      props.onClose();
    } catch (x) {
      setErr(errText(x));
    }
  };

  const addAssignment = async () => {
    if (!newAssignee.employee_id || props.state.taskId === undefined) return;
    try {
      await api.post('/api/assignments', {
        body: { task_id: props.state.taskId, employee_id: Number(newAssignee.employee_id), allocation: numOrNull(newAssignee.allocation) ?? 100 },
      });
      setNewAssignee({ employee_id: 0, allocation: '100' });
      loadAssignments();
      bump();
    } catch (x) {
      setErr(errText(x));
    }
  };
  const removeAssignment = async (aid: number) => {
    try {
      await api.del('/api/assignments/{aid}', { path: { aid } });
      loadAssignments();
      bump();
    } catch (x) {
      setErr(errText(x));
    }
  };
  const empName = new Map(employees.map((e) => [e.id, e.name]));

  return (
    <Dialog title={editing ? `Edit task${task ? `: ${task.name}` : ''}` : 'New task'} onClose={props.onClose} wide>
      <form onSubmit={save} class="grid-form">
        <Field label="Name">
          <input name="name" value={f.name} onInput={set('name')} />
        </Field>
        <Field label="Project">
          <select name="project_id" value={f.project_id} onChange={set('project_id')}>
            {props.projects.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Epic">
          <select name="epic_id" value={f.epic_id ?? 0} onChange={set('epic_id')}>
            <option value={0}>(none)</option>
            {epicsOfProject.map((e) => (
              <option key={e.id} value={e.id}>
                {e.name}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Type">
          <select name="task_type" value={f.task_type} onChange={set('task_type')}>
            {TYPES.map((t) => (
              <option key={t} value={t}>
                {t}
              </option>
            ))}
          </select>
        </Field>
        {f.task_type === 'subtask' && (
          <Field label="Parent task">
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
        <Field label="Start">
          <input name="start_date" type="date" value={f.start_date} onInput={set('start_date')} />
        </Field>
        <Field label="End">
          <input name="end_date" type="date" value={f.end_date} onInput={set('end_date')} />
        </Field>
        <Field label="Status">
          <select name="status" value={f.status} onChange={set('status')}>
            {STATUSES.map((s) => (
              <option key={s} value={s}>
                {label(s)}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Priority">
          <select name="priority" value={f.priority} onChange={set('priority')}>
            {PRIORITIES.map((s) => (
              <option key={s} value={s}>
                {s}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Progress %">
          <input name="progress" type="number" min={0} max={100} value={f.progress} onInput={set('progress')} />
        </Field>
        <Field label="Estimate (PD)">
          <input name="estimated_pd" inputMode="decimal" value={f.estimated_pd} onInput={set('estimated_pd')} placeholder="spreads into the Plan" />
        </Field>
        <Field label="Predecessors (task ids)" hint={depNames.length ? `Finishes before this starts: ${depNames.join(', ')}` : 'Finish-to-start'}>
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
          {editing && (
            <ul class="plain">
              {assignments.map((a) => (
                <li key={a.id}>
                  {empName.get(a.employee_id) ?? `#${a.employee_id}`} — {a.allocation}%{' '}
                  <button type="button" class="link" onClick={() => removeAssignment(a.id)}>
                    remove
                  </button>
                </li>
              ))}
              {assignments.length === 0 && <li class="muted">Nobody is assigned.</li>}
            </ul>
          )}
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
              type="number"
              value={newAssignee.allocation}
              onInput={(e) => setNewAssignee({ ...newAssignee, allocation: e.currentTarget.value })}
            />
            <span>%</span>
            {editing && (
              <button type="button" onClick={addAssignment}>
                Assign
              </button>
            )}
          </div>
        </div>
        <div class="span2">
          <FormError text={err} />
        </div>
        <FormActions onDelete={editing ? remove : undefined} onCancel={props.onClose} submit={editing ? 'Save' : 'Create task'} />
      </form>
    </Dialog>
  );
}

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
  const [err, setErr] = useState<string | null>(null);
  const set = (k: keyof typeof f) => (e: Event) => setF({ ...f, [k]: (e.currentTarget as HTMLInputElement).value });
  const save = async (e: Event) => {
    e.preventDefault();
    const body = {
      name: f.name,
      description: f.description || null,
      color: f.color,
      status: f.status,
      start_date: f.start_date || null,
      end_date: f.end_date || null,
      budget: numOrNull(f.budget),
    };
    try {
      if (p) await api.put('/api/projects/{pid}', { path: { pid: p.id }, body });
      else await api.post('/api/projects', { body: { ...body, scenario_id: props.scenarioId } });
      bump();
      props.onClose();
    } catch (x) {
      setErr(errText(x));
    }
  };
  const remove = async () => {
    if (!p || !confirm(`Delete the project “${p.name}” with its epics and tasks?`)) return;
    try {
      await api.del('/api/projects/{pid}', { path: { pid: p.id } });
      bump();
      props.onClose();
    } catch (x) {
      setErr(errText(x));
    }
  };
  return (
    <Dialog title={p ? `Edit project: ${p.name}` : 'New project'} onClose={props.onClose}>
      <form onSubmit={save} class="grid-form">
        <Field label="Name">
          <input name="name" value={f.name} onInput={set('name')} />
        </Field>
        <Field label="Status">
          <select name="status" value={f.status} onChange={set('status')}>
            {PROJECT_STATUSES.map((s) => (
              <option key={s} value={s}>
                {label(s)}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Start">
          <input name="start_date" type="date" value={f.start_date} onInput={set('start_date')} />
        </Field>
        <Field label="End">
          <input name="end_date" type="date" value={f.end_date} onInput={set('end_date')} />
        </Field>
        <Field label="Budget">
          <input name="budget" inputMode="decimal" value={f.budget} onInput={set('budget')} />
        </Field>
        <Field label="Colour">
          <input name="color" value={f.color} onInput={set('color')} />
        </Field>
        <div class="span2">
          <Field label="Description">
            <textarea name="description" value={f.description} onInput={set('description')} />
          </Field>
          <FormError text={err} />
        </div>
        <FormActions onDelete={p ? remove : undefined} onCancel={props.onClose} submit={p ? 'Save' : 'Create project'} />
      </form>
    </Dialog>
  );
}

export function EpicDialog(props: { epic?: Epic; projectId?: number; projects: Project[]; onClose: () => void }) {
  const ep = props.epic;
  const [f, setF] = useState({
    name: ep?.name ?? '',
    project_id: ep?.project_id ?? props.projectId ?? props.projects[0]?.id ?? 0,
    color: ep?.color ?? '#7c3aed',
    start_date: ep?.start_date ?? '',
    end_date: ep?.end_date ?? '',
    dependencies: ep?.dependencies ?? '',
  });
  const [err, setErr] = useState<string | null>(null);
  const set = (k: keyof typeof f) => (e: Event) => setF({ ...f, [k]: (e.currentTarget as HTMLInputElement).value });
  const save = async (e: Event) => {
    e.preventDefault();
    const body = {
      name: f.name,
      color: f.color,
      start_date: f.start_date || null,
      end_date: f.end_date || null,
      dependencies: f.dependencies,
    };
    try {
      if (ep) await api.put('/api/epics/{eid}', { path: { eid: ep.id }, body });
      else await api.post('/api/epics', { body: { ...body, project_id: Number(f.project_id) } });
      bump();
      props.onClose();
    } catch (x) {
      setErr(errText(x));
    }
  };
  const remove = async () => {
    if (!ep || !confirm(`Delete the epic “${ep.name}”? Its tasks stay in the project.`)) return;
    try {
      await api.del('/api/epics/{eid}', { path: { eid: ep.id } });
      bump();
      props.onClose();
    } catch (x) {
      setErr(errText(x));
    }
  };
  return (
    <Dialog title={ep ? `Edit epic: ${ep.name}` : 'New epic'} onClose={props.onClose}>
      <form onSubmit={save} class="grid-form">
        <Field label="Name">
          <input name="name" value={f.name} onInput={set('name')} />
        </Field>
        <Field label="Project">
          <select name="project_id" value={f.project_id} disabled={!!ep} onChange={set('project_id')}>
            {props.projects.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Start">
          <input name="start_date" type="date" value={f.start_date} onInput={set('start_date')} />
        </Field>
        <Field label="End">
          <input name="end_date" type="date" value={f.end_date} onInput={set('end_date')} />
        </Field>
        <Field label="Colour">
          <input name="color" value={f.color} onInput={set('color')} />
        </Field>
        <Field label="Predecessor epics (ids)">
          <input name="dependencies" value={f.dependencies} onInput={set('dependencies')} />
        </Field>
        <div class="span2">
          <FormError text={err} />
        </div>
        <FormActions onDelete={ep ? remove : undefined} onCancel={props.onClose} submit={ep ? 'Save' : 'Create epic'} />
      </form>
    </Dialog>
  );
}
