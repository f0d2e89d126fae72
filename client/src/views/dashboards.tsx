// Dashboards of one project, epic, person or label: its figures, people, work and months, over
// whatever view is open. The address names the open dashboard (see dashboardLink.ts).
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { api, type Answer } from '../api/client';
import { closeDashboard, dashboardFromHash, dashboardHref, type DashboardKind } from '../dashboardLink';
import { useStore } from '../store';
import { useLoad } from '../load';
import { Dialog, fmtMoney, fmtPd, MONTHS } from '../ui';

type EmployeeDetail = Answer<'/api/employees/{emp_id}/detail', 'get'>;
type ProjectDetail = Answer<'/api/projects/{proj_id}/detail', 'get'>;
type EpicDetail = Answer<'/api/epics/{epic_id}/detail', 'get'>;
type LabelDetail = Answer<'/api/labels/{lid}/detail', 'get'>;
type LabelPeople = Answer<'/api/labels/{lid}/employee-detail', 'get'>;

type Loaded =
  | { kind: 'employee'; d: EmployeeDetail }
  | { kind: 'project'; d: ProjectDetail }
  | { kind: 'epic'; d: EpicDetail }
  | { kind: 'label' | 'unlabeled'; d: LabelDetail; people: LabelPeople | null };

const KIND_TITLE: Record<DashboardKind, string> = {
  project: 'Project',
  employee: 'Person',
  label: 'Label',
  unlabeled: 'Projects without a label',
  epic: 'Epic',
};

export function DashboardHost() {
  const [open, setOpen] = useState(dashboardFromHash());
  useEffect(() => {
    const on = () => setOpen(dashboardFromHash());
    window.addEventListener('hashchange', on);
    return () => window.removeEventListener('hashchange', on);
  }, []);
  if (!open) return null;
  return <Dashboard key={`${open.kind}-${open.id}`} kind={open.kind} id={open.id} />;
}

async function load(kind: DashboardKind, id: number, sid: number | undefined): Promise<Loaded> {
  const q = { scenario_id: sid };
  if (kind === 'employee') return { kind, d: await api.get('/api/employees/{emp_id}/detail', { path: { emp_id: id }, query: q }) };
  if (kind === 'project') return { kind, d: await api.get('/api/projects/{proj_id}/detail', { path: { proj_id: id }, query: q }) };
  if (kind === 'epic') return { kind, d: await api.get('/api/epics/{epic_id}/detail', { path: { epic_id: id } }) };
  if (kind === 'unlabeled') return { kind, d: await api.get('/api/labels/unlabeled/detail', { query: q }), people: null };
  const [d, people] = await Promise.all([
    api.get('/api/labels/{lid}/detail', { path: { lid: id }, query: q }),
    api.get('/api/labels/{lid}/employee-detail', { path: { lid: id }, query: q }),
  ]);
  return { kind, d, people };
}

function Dashboard(props: { kind: DashboardKind; id: number }) {
  const version = useStore((s) => s.version);
  const scenarioId = useStore((s) => s.scenarioId);
  const loaded = useLoad(() => load(props.kind, props.id, scenarioId ?? undefined), [version, scenarioId]);
  const data = loaded.data;
  const failed = loaded.error ? (loaded.error instanceof Error ? loaded.error.message : String(loaded.error)) : null;
  const settings = useLoad(() => api.get('/api/settings') as Promise<Record<string, unknown>>, [], { quiet: true }).data;
  const c = settings?.currency;
  const currency = typeof c === 'string' && c.trim() ? c.trim() : '€';
  const money = (v: number | null | undefined) => fmtMoney(v, currency);
  let title = KIND_TITLE[props.kind];
  let body: ComponentChildren = failed ? <p class="form-error">{failed}</p> : <p class="muted">Loading…</p>;
  if (data?.kind === 'employee') {
    title = data.d.employee.name;
    body = <EmployeeBoard d={data.d} money={money} />;
  } else if (data?.kind === 'project') {
    title = data.d.project.name;
    body = <ProjectBoard d={data.d} money={money} />;
  } else if (data?.kind === 'epic') {
    title = data.d.epic.name;
    body = <EpicBoard d={data.d} />;
  } else if (data && (data.kind === 'label' || data.kind === 'unlabeled')) {
    title = data.kind === 'unlabeled' ? KIND_TITLE.unlabeled : data.d.label.name;
    body = <LabelBoard d={data.d} people={data.people} money={money} />;
  }
  return (
    <Dialog title={title} onClose={closeDashboard} wide>
      <div class="dashboard" data-dashboard={props.kind}>
        <p class="muted kind">{KIND_TITLE[props.kind]} dashboard</p>
        {body}
      </div>
    </Dialog>
  );
}

function Kpis(props: { items: [string, ComponentChildren][] }) {
  return (
    <dl class="kpis">
      {props.items.map(([k, v]) => (
        <div key={k}>
          <dt>{k}</dt>
          <dd>{v}</dd>
        </div>
      ))}
    </dl>
  );
}

const monthName = (y: number, m: number) => `${MONTHS[m - 1]} ${y}`;
function Months(props: { rows: { year: number; month: number; plan: number; actual: number }[] }) {
  if (!props.rows.length) return null;
  const max = Math.max(...props.rows.map((r) => Math.max(r.plan, r.actual)), 0.0001);
  return (
    <>
      <h3>By month</h3>
      <table class="data months" aria-label="By month">
        <thead>
          <tr>
            <th>Month</th>
            <th class="num">Plan PD</th>
            <th class="num">Actual PD</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {props.rows.map((r) => (
            <tr key={`${r.year}-${r.month}`}>
              <td>{monthName(r.year, r.month)}</td>
              <td class="num">{fmtPd(r.plan)}</td>
              <td class="num">{fmtPd(r.actual)}</td>
              <td class="bar-cell">
                <span class="bar plan" style={{ width: `${(r.plan / max) * 100}%` }} />
                <span class="bar actual" style={{ width: `${(r.actual / max) * 100}%` }} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </>
  );
}

const Link = (props: { kind: DashboardKind; id: number | null | undefined; children: ComponentChildren }) =>
  props.id === null || props.id === undefined ? <>{props.children}</> : <a href={dashboardHref(props.kind, props.id)}>{props.children}</a>;

function People(props: { label?: string; rows: { id?: number | null; name: string; role?: string | null; plan: number; actual: number }[] }) {
  if (!props.rows.length) return <p class="muted">Nobody is planned here.</p>;
  return (
    <table class="data" aria-label={props.label ?? 'People'}>
      <thead>
        <tr>
          <th>Person</th>
          <th>Role</th>
          <th class="num">Plan PD</th>
          <th class="num">Actual PD</th>
        </tr>
      </thead>
      <tbody>
        {props.rows.map((r, i) => (
          <tr key={r.id ?? `${r.name}-${i}`}>
            <td>
              <Link kind="employee" id={r.id}>
                {r.name}
              </Link>
            </td>
            <td>{r.role ?? ''}</td>
            <td class="num">{fmtPd(r.plan)}</td>
            <td class="num">{fmtPd(r.actual)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function Projects(props: { rows: { id: number; name: string; color?: string | null; status?: string | null; start_date?: string | null; end_date?: string | null; plan?: number; actual?: number }[] }) {
  if (!props.rows.length) return <p class="muted">No projects.</p>;
  const figures = props.rows.some((r) => r.plan !== undefined);
  return (
    <table class="data" aria-label="Projects">
      <thead>
        <tr>
          <th>Project</th>
          <th>Status</th>
          <th>Dates</th>
          {figures && <th class="num">Plan PD</th>}
          {figures && <th class="num">Actual PD</th>}
        </tr>
      </thead>
      <tbody>
        {props.rows.map((r) => (
          <tr key={r.id}>
            <td>
              <span class="swatch" style={{ background: r.color ?? '#06b6d4' }} />{' '}
              <Link kind="project" id={r.id}>
                {r.name}
              </Link>
            </td>
            <td>{(r.status ?? '').replace('_', ' ')}</td>
            <td class="nowrap">{r.start_date || r.end_date ? `${r.start_date ?? '…'} – ${r.end_date ?? '…'}` : ''}</td>
            {figures && <td class="num">{fmtPd(r.plan)}</td>}
            {figures && <td class="num">{fmtPd(r.actual)}</td>}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function Milestones(props: { rows: { id: number; name: string; start_date: string; progress: number }[] }) {
  if (!props.rows.length) return null;
  return (
    <>
      <h3>Milestones</h3>
      <ul class="plain">
        {props.rows.map((m) => (
          <li key={m.id}>
            ◆ {m.name} <small class="muted">{m.start_date}</small>
            {m.progress >= 100 ? <small class="muted"> · reached</small> : null}
          </li>
        ))}
      </ul>
    </>
  );
}

function EmployeeBoard(props: { d: EmployeeDetail; money: (v: number) => string }) {
  const { d } = props;
  return (
    <>
      <p>
        {d.employee.role ? `${d.employee.role} · ` : ''}
        {d.employee.capacity ?? 100}% capacity{d.employee.email ? ` · ${d.employee.email}` : ''}
        {d.employee.labels.map((l) => (
          <a key={l.id} class="chip" style={{ borderColor: l.color ?? '#98a2b3', marginLeft: '6px' }} href={dashboardHref('label', l.id)}>
            {l.name}
          </a>
        ))}
      </p>
      <Kpis
        items={[
          ['Plan', `${fmtPd(d.total_assignment_pd)} PD`],
          ['Actual', `${fmtPd(d.total_actual_pd)} PD`],
          ['Plan cost', props.money(d.plan_cost)],
          ['Actual cost', props.money(d.ist_cost)],
        ]}
      />
      <h3>Projects</h3>
      <Projects rows={d.projects.map((p) => ({ ...p, plan: p.assignment_pd, actual: p.actual_pd }))} />
      <Months rows={d.monthly_totals.map((m) => ({ year: m.year, month: m.month, plan: m.assignment_pd, actual: m.actual_pd }))} />
    </>
  );
}

function ProjectBoard(props: { d: ProjectDetail; money: (v: number | null | undefined) => string }) {
  const { d } = props;
  return (
    <>
      <Kpis
        items={[
          ['Status', (d.project.status ?? 'on_track').replace('_', ' ')],
          ['Progress', `${fmtPd(d.progress_pct)}%`],
          ['Tasks', d.task_count],
          ['Milestones', d.milestone_count],
          ['Plan cost', props.money(d.plan_cost)],
          ['Actual cost', props.money(d.ist_cost)],
          ['Budget', props.money(d.project.budget)],
        ]}
      />
      <h3>People</h3>
      <People rows={d.employees.map((e) => ({ id: e.employee_id, name: e.employee_name, role: e.employee_role, plan: e.assignment_pd, actual: e.total_actual }))} />
      {d.epics.length > 0 && (
        <>
          <h3>Epics</h3>
          <table class="data" aria-label="Epics">
            <thead>
              <tr>
                <th>Epic</th>
                <th class="num">Tasks</th>
                <th class="num">Plan PD</th>
                <th class="num">Actual PD</th>
              </tr>
            </thead>
            <tbody>
              {d.epics.map((e) => (
                <tr key={e.id}>
                  <td>
                    <span class="swatch" style={{ background: e.color ?? '#7c3aed' }} /> <a href={dashboardHref('epic', e.id)}>{e.name}</a>
                  </td>
                  <td class="num">{e.task_count}</td>
                  <td class="num">{fmtPd(e.estimated_pd)}</td>
                  <td class="num">{fmtPd(e.spent_pd)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
      <Milestones rows={d.milestones} />
      <Months rows={d.monthly_totals.map((m) => ({ year: m.year, month: m.month, plan: m.assignment_pd, actual: m.actual_pd }))} />
      {d.notes.length > 0 && (
        <>
          <h3>Notes</h3>
          <ul class="plain">
            {d.notes.slice(0, 10).map((n) => (
              <li key={n.id}>
                <span class="chip">{n.category}</span> {n.title} <small class="muted">{n.note_date}</small>
              </li>
            ))}
          </ul>
        </>
      )}
    </>
  );
}

function EpicBoard(props: { d: EpicDetail }) {
  const { d } = props;
  return (
    <>
      {d.project && (
        <p>
          In <a href={dashboardHref('project', d.project.id)}>{d.project.name}</a>
          {d.epic.start_date || d.epic.end_date ? ` · ${d.epic.start_date ?? '…'} – ${d.epic.end_date ?? '…'}` : ''}
        </p>
      )}
      <Kpis
        items={[
          ['Progress', `${fmtPd(d.progress_pct)}%`],
          ['Tasks', d.task_count],
          ['Milestones', d.milestone_count],
          ['Plan', `${fmtPd(d.total_assignment_pd)} PD`],
          ['Actual', `${fmtPd(d.total_actual_pd)} PD`],
        ]}
      />
      <h3>Tasks</h3>
      {d.tasks.length ? (
        <table class="data" aria-label="Tasks">
          <thead>
            <tr>
              <th>Task</th>
              <th>Dates</th>
              <th class="num">Progress</th>
              <th>Assignees</th>
            </tr>
          </thead>
          <tbody>
            {d.tasks.map((t) => (
              <tr key={t.id}>
                <td>{t.name}</td>
                <td class="nowrap">
                  {t.start_date} – {t.end_date}
                </td>
                <td class="num">{t.progress}%</td>
                <td>{(t.assignees ?? []).join(', ') || t.assignee_name || ''}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : (
        <p class="muted">No tasks in this epic.</p>
      )}
      <Milestones rows={d.milestones} />
      <h3>People</h3>
      <People rows={d.employees.map((e) => ({ name: e.employee_name, role: e.employee_role, plan: e.assignment_pd, actual: e.total_actual }))} />
      <Months rows={d.monthly_totals.map((m) => ({ year: m.year, month: m.month, plan: m.planned_pd, actual: m.actual_pd }))} />
    </>
  );
}

function LabelBoard(props: { d: LabelDetail; people: LabelPeople | null; money: (v: number) => string }) {
  const { d, people } = props;
  return (
    <>
      <Kpis
        items={[
          ['Projects', d.projects.length],
          ['Progress', `${fmtPd(d.progress_pct)}%`],
          ['Tasks', d.task_count],
          ['Plan cost', props.money(d.plan_cost)],
          ['Actual cost', props.money(d.ist_cost)],
        ]}
      />
      <h3>Projects</h3>
      <Projects rows={d.projects} />
      <h3>People on these projects</h3>
      <People rows={d.employees.map((e) => ({ id: e.employee_id, name: e.employee_name, role: e.employee_role, plan: e.assignment_pd, actual: e.total_actual }))} />
      {people && (
        <>
          <h3>People with this label</h3>
          {people.employees.length ? (
            <People label="People with this label" rows={people.employees.map((e) => ({ id: e.employee_id, name: e.employee_name, role: e.employee_role, plan: e.assignment_pd, actual: e.total_actual }))} />
          ) : (
            <p class="muted">Nobody carries this label.</p>
          )}
        </>
      )}
      <Milestones rows={d.milestones} />
      <Months rows={d.monthly_totals.map((m) => ({ year: m.year, month: m.month, plan: m.assignment_pd, actual: m.actual_pd }))} />
    </>
  );
}
