// Turns the Gantt answer plus the project and epic lists into the rows the chart shows:
// project → epic → task → subtask, with collapse.
import type { Answer } from '../api/client';
import { parseDay, type Day } from '../dates';

export type GanttData = Answer<'/api/gantt/', 'get'>;
export type GTask = GanttData['tasks'][number];
export type Project = Answer<'/api/projects', 'get'>[number];
export type Epic = Answer<'/api/epics', 'get'>[number];

export type RowKind = 'project' | 'epic' | 'task';

export interface Row {
  key: string;
  kind: RowKind;
  id: number;
  depth: number;
  name: string;
  start: Day | null;
  end: Day | null;
  color: string;
  milestone: boolean;
  progress: number;
  hasChildren: boolean;
  task?: GTask;
  projectId: number;
  // A project or epic without dates of its own shows the span of its tasks.
  derived?: boolean;
}

export interface Model {
  rows: Row[]; // every row, collapse ignored
  byKey: Map<string, Row>;
  children: Map<string, string[]>;
  minDay: Day | null;
  maxDay: Day | null;
  // predecessor task id → successor task ids
  edges: Array<[number, number]>;
}

const FALLBACK_PROJECT = '#0891b2';
const FALLBACK_EPIC = '#7c3aed';

export function buildModel(data: GanttData, projects: Project[], epics: Epic[]): Model {
  const rows: Row[] = [];
  const byKey = new Map<string, Row>();
  const children = new Map<string, string[]>();
  let minDay: Day | null = null;
  let maxDay: Day | null = null;
  const see = (d: Day | null) => {
    if (d === null) return;
    if (minDay === null || d < minDay) minDay = d;
    if (maxDay === null || d > maxDay) maxDay = d;
  };
  const add = (parent: string | null, r: Row) => {
    rows.push(r);
    byKey.set(r.key, r);
    if (parent) {
      let c = children.get(parent);
      if (!c) children.set(parent, (c = []));
      c.push(r.key);
      byKey.get(parent)!.hasChildren = true;
    }
    see(r.start);
    see(r.end);
  };

  const tasksByProject = new Map<number, GTask[]>();
  for (const t of data.tasks) {
    let l = tasksByProject.get(t.project_id);
    if (!l) tasksByProject.set(t.project_id, (l = []));
    l.push(t);
  }
  const epicsByProject = new Map<number, Epic[]>();
  for (const e of epics) {
    let l = epicsByProject.get(e.project_id);
    if (!l) epicsByProject.set(e.project_id, (l = []));
    l.push(e);
  }
  const subtasks = new Map<number, GTask[]>();
  for (const t of data.tasks) {
    if (t.parent_id !== null && t.parent_id !== undefined) {
      let l = subtasks.get(t.parent_id);
      if (!l) subtasks.set(t.parent_id, (l = []));
      l.push(t);
    }
  }

  const taskRow = (t: GTask, depth: number, parentKey: string) => {
    const key = `t${t.id}`;
    add(parentKey, {
      key,
      kind: 'task',
      id: Number(t.id),
      depth,
      name: t.name,
      start: parseDay(t.start),
      end: parseDay(t.end),
      color: t.epic_color ?? t.project_color ?? FALLBACK_PROJECT,
      milestone: t.task_type === 'milestone',
      progress: t.progress ?? 0,
      hasChildren: false,
      task: t,
      projectId: t.project_id,
    });
    for (const s of subtasks.get(Number(t.id)) ?? []) taskRow(s, depth + 1, key);
  };

  const sortedProjects = [...projects].sort((a, b) => a.id - b.id);
  for (const p of sortedProjects) {
    const pkey = `p${p.id}`;
    add(null, {
      key: pkey,
      kind: 'project',
      id: p.id,
      depth: 0,
      name: p.name,
      start: p.start_date ? parseDay(p.start_date) : null,
      end: p.end_date ? parseDay(p.end_date) : null,
      color: p.color ?? FALLBACK_PROJECT,
      milestone: false,
      progress: 0,
      hasChildren: false,
      projectId: p.id,
    });
    const ptasks = (tasksByProject.get(p.id) ?? []).filter((t) => t.parent_id === null || t.parent_id === undefined);
    for (const t of ptasks) if (t.epic_id === null || t.epic_id === undefined) taskRow(t, 1, pkey);
    const pepics = [...(epicsByProject.get(p.id) ?? [])].sort((a, b) => (a.sort_order ?? 0) - (b.sort_order ?? 0) || a.id - b.id);
    for (const e of pepics) {
      const ekey = `e${e.id}`;
      add(pkey, {
        key: ekey,
        kind: 'epic',
        id: e.id,
        depth: 1,
        name: e.name,
        start: e.start_date ? parseDay(e.start_date) : null,
        end: e.end_date ? parseDay(e.end_date) : null,
        color: e.color ?? FALLBACK_EPIC,
        milestone: false,
        progress: 0,
        hasChildren: false,
        projectId: p.id,
      });
      for (const t of ptasks) if (t.epic_id === e.id) taskRow(t, 2, ekey);
    }
  }

  spanContainers(rows);

  const edges: Array<[number, number]> = [];
  for (const t of data.tasks) {
    if (!t.dependencies) continue;
    for (const part of t.dependencies.split(',')) {
      const n = Number(part.trim());
      if (part.trim() && Number.isInteger(n)) edges.push([n, Number(t.id)]);
    }
  }
  return { rows, byKey, children, minDay, maxDay, edges };
}

// A project or epic without dates of its own spans its tasks, so it still shows where it lies;
// run again after tasks moved, so such a bar follows them.
function spanContainers(rows: Row[]) {
  const stack: Row[] = [];
  const spans = new Map<Row, { start: Day; end: Day }>();
  for (const r of rows) {
    while (stack.length && stack[stack.length - 1].depth >= r.depth) stack.pop();
    if (r.kind === 'task' && r.start !== null) {
      for (const a of stack) {
        if (a.kind === 'task') continue;
        const s = spans.get(a);
        const end = r.end ?? r.start;
        if (!s) spans.set(a, { start: r.start, end });
        else {
          if (r.start < s.start) s.start = r.start;
          if (end > s.end) s.end = end;
        }
      }
    }
    stack.push(r);
  }
  for (const r of rows) {
    if (r.kind === 'task' || (r.start !== null && !r.derived)) continue;
    const s = spans.get(r);
    r.derived = true;
    r.start = s ? s.start : null;
    r.end = s ? s.end : null;
  }
}

// The rows shown: a collapsed row hides everything below it.
export function visibleRows(m: Model, collapsed: Set<string>, from: Row[] = m.rows): Row[] {
  if (collapsed.size === 0) return from;
  const out: Row[] = [];
  let hideBelow = -1;
  for (const r of from) {
    if (hideBelow >= 0) {
      if (r.depth > hideBelow) continue;
      hideBelow = -1;
    }
    out.push(r);
    if (collapsed.has(r.key) && r.hasChildren) hideBelow = r.depth;
  }
  return out;
}

export type TaskUpdate = Answer<'/api/tasks/{tid}', 'put'>;

// Applies a task write's answer to the model: the task's own dates, every task the cascade moved
// and every epic or project it stretched. Redrawing from the answer spares reloading the whole
// plan after a drag; rows nobody touched keep their objects.
export function applyTaskUpdate(m: Model, res: TaskUpdate): Model {
  const setDates = (key: string, start: string | null | undefined, end: string | null | undefined) => {
    const r = m.byKey.get(key);
    if (!r) return;
    if (start) r.start = parseDay(start);
    if (end) r.end = parseDay(end);
    if (r.task) {
      if (start) r.task = { ...r.task, start };
      if (end) r.task = { ...r.task!, end };
    }
  };
  setDates(`t${res.id}`, res.start_date, res.end_date);
  for (const s of res.dependency_shifts ?? []) setDates(`t${s.task_id}`, s.new_start, s.new_end);
  for (const c of res.envelope_changes ?? []) {
    const prefix = c.entity_type === 'epic' ? 'e' : c.entity_type === 'project' ? 'p' : null;
    if (prefix) {
      const r = m.byKey.get(`${prefix}${c.entity_id}`);
      if (r) r.derived = false;
      setDates(`${prefix}${c.entity_id}`, c.new_start, c.new_end);
    }
  }
  spanContainers(m.rows);
  let minDay: Day | null = null;
  let maxDay: Day | null = null;
  for (const r of m.rows) {
    for (const d of [r.start, r.end]) {
      if (d === null) continue;
      if (minDay === null || d < minDay) minDay = d;
      if (maxDay === null || d > maxDay) maxDay = d;
    }
  }
  return { ...m, rows: [...m.rows], minDay, maxDay };
}

// The rows a text filter leaves: every row whose name (or a task's assignee) contains the text,
// with its ancestors for context and its descendants, so a matching project shows whole.
export function filterRows(m: Model, text: string): Row[] {
  const needle = text.trim().toLowerCase();
  if (!needle) return m.rows;
  const keep = new Set<Row>();
  const stack: Row[] = [];
  let keepBelow = -1;
  for (const r of m.rows) {
    while (stack.length && stack[stack.length - 1].depth >= r.depth) stack.pop();
    if (keepBelow >= 0 && r.depth <= keepBelow) keepBelow = -1;
    const hit =
      r.name.toLowerCase().includes(needle) || (r.task?.assignees ?? []).some((a) => a.toLowerCase().includes(needle));
    if (keepBelow >= 0 || hit) {
      keep.add(r);
      for (const a of stack) keep.add(a);
      if (hit && keepBelow < 0) keepBelow = r.depth;
    }
    stack.push(r);
  }
  return m.rows.filter((r) => keep.has(r));
}
