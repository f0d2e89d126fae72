// Utilization: people × months, coloured by Plan against capacity, absences marked. The grid
// reads the compact heatmap answer (a row per person keyed by employee id); a picked cell loads
// that person's full entry. Rows are virtualised so three hundred people cost one screen of cells.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, type Answer } from '../api/client';
import { useStore, write } from '../store';
import { MONTHS, fmtPd } from '../ui';
import { useLoad } from '../load';
import { loadSettingsFlag } from '../gantt/data';
import { fmtDate, fmtDay, parseDay } from '../dates';
import {
  absentDaysByMonth,
  capacityPd,
  loadBand,
  monthKey,
  monthRange,
  type Month,
} from './capacity';
import { LoadGrid } from './loadGrid';
import { useLoadView } from './loadView';

const ROW_H = 30;
const MONTHS_SHOWN = 12;

type HeatPerson = Answer<'/api/utilization/heatmap', 'get'>['people'][number];

interface Data {
  people: HeatPerson[];
  includeWeekends: boolean;
  arrivedAt: number;
}

// One grid row: the person, Plan PD and absent workdays by month key.
interface HeatRow {
  e: HeatPerson;
  plan: Map<string, number>;
  absent: Map<string, number>;
}

function heatRow(e: HeatPerson, includeWeekends: boolean): HeatRow {
  const plan = new Map<string, number>();
  for (const [y, m, pd] of e.plan) plan.set(monthKey({ y, m }), pd);
  const absent = absentDaysByMonth(
    e.absences.map(([start_date, end_date]) => ({ start_date, end_date })),
    includeWeekends,
  );
  return { e, plan, absent };
}

declare global {
  interface Window {
    __qvHeatmap?: Record<string, unknown>;
  }
}

export function UtilizationView(props: { scenarioId: number }) {
  const version = useStore((s) => s.version);
  const now = new Date();
  const [from, setFrom] = useState<Month>({ y: now.getFullYear(), m: now.getMonth() + 1 });
  const [picked, setPicked] = useState<{ emp: number; month: Month } | null>(null);
  const [filter, setFilter] = useState('');
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(600);
  const scroller = useRef<HTMLDivElement>(null);
  const firstPaint = useRef(-1);

  const data: Data | null = useLoad(async () => {
    const [heat, includeWeekends] = await Promise.all([
      api.get('/api/utilization/heatmap', { query: { scenario_id: props.scenarioId } }),
      loadSettingsFlag().catch(() => false),
    ]);
    return { people: heat.people, includeWeekends, arrivedAt: performance.now() };
  }, [props.scenarioId, version]).data;

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setHeight(el.clientHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const months = useMemo(() => monthRange(from, MONTHS_SHOWN), [from]);
  const allRows = useMemo(() => (data ? data.people.map((e) => heatRow(e, data.includeWeekends)) : []), [data]);
  const rows = useMemo(() => {
    const q = filter.trim().toLowerCase();
    return allRows.filter((r) => !q || r.e.name.toLowerCase().includes(q) || (r.e.role ?? '').toLowerCase().includes(q));
  }, [allRows, filter]);

  useLayoutEffect(() => {
    if (data && firstPaint.current < 0) firstPaint.current = performance.now() - data.arrivedAt;
    window.__qvHeatmap = { ready: !!data, firstPaintMs: firstPaint.current, rows: rows.length };
  });

  const shift = (n: number) => {
    const [x] = monthRange(from, 1);
    let { y, m } = x;
    m += n;
    while (m > 12) {
      m -= 12;
      y++;
    }
    while (m < 1) {
      m += 12;
      y--;
    }
    setFrom({ y, m });
  };

  const load = useLoadView(props.scenarioId, from, MONTHS_SHOWN, filter);

  const first = Math.max(0, Math.floor(scrollTop / ROW_H) - 3);
  const last = Math.min(rows.length, Math.ceil((scrollTop + height) / ROW_H) + 3);
  const pickedRow = picked ? rows.find((r) => r.e.employee_id === picked.emp) : undefined;

  return (
    <div class="util">
      <div class="toolbar wrap">
        <button aria-label={load.zoom === 'week' ? 'Earlier weeks' : 'Earlier months'} onClick={() => (load.zoom === 'week' ? load.shiftWeeks(-4) : shift(-3))}>
          ◀
        </button>
        <strong>
          {load.zoom === 'week'
            ? load.rangeTitle
            : `${MONTHS[months[0].m - 1]} ${months[0].y} – ${MONTHS[months[months.length - 1].m - 1]} ${months[months.length - 1].y}`}
        </strong>
        <button aria-label={load.zoom === 'week' ? 'Later weeks' : 'Later months'} onClick={() => (load.zoom === 'week' ? load.shiftWeeks(4) : shift(3))}>
          ▶
        </button>
        {load.controls}
        <input type="search" placeholder="Filter people" value={filter} onInput={(e) => setFilter(e.currentTarget.value)} />
        <ExportLinks scenarioId={props.scenarioId} first={months[0]} last={months[months.length - 1]} />
        <button onClick={load.print} disabled={!load.answer} title="Every row over the months or weeks shown, on landscape pages">
          Print…
        </button>
        <span class="grow" />
        <span class="legend">
          <i class="cell-low" /> under 50 % <i class="cell-ok" /> 50–90 % <i class="cell-full" /> 90–100 % <i class="cell-over" /> over 100 %{' '}
          <i class="cell-way-over" /> over 120 % <i class="cell-absent-key" /> absent days
        </span>
      </div>
      <div class="util-body">
        {load.active && load.answer && (
          <LoadGrid answer={load.answer} filter={filter} picked={picked} onPick={(emp, month) => setPicked({ emp, month })} />
        )}
        <div class="heatmap" hidden={load.active} ref={scroller} onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
          <div class="hm-head" style={{ gridTemplateColumns: `220px repeat(${months.length}, minmax(64px, 1fr))` }}>
            <div>Person</div>
            {months.map((mo) => (
              <div key={monthKey(mo)}>
                {MONTHS[mo.m - 1]} {String(mo.y).slice(2)}
              </div>
            ))}
          </div>
          <div style={{ height: `${rows.length * ROW_H}px`, position: 'relative' }}>
            {rows.slice(first, last).map((r, k) => {
              const i = first + k;
              return (
                <div
                  key={r.e.employee_id}
                  class="hm-row"
                  style={{ top: `${i * ROW_H}px`, gridTemplateColumns: `220px repeat(${months.length}, minmax(64px, 1fr))` }}
                >
                  <div class="hm-name" title={r.e.role ?? ''}>
                    {r.e.name}
                    <small>{r.e.capacity ?? 100}%</small>
                  </div>
                  {months.map((mo) => {
                    const key = monthKey(mo);
                    const plan = r.plan.get(key) ?? 0;
                    const absent = r.absent.get(key) ?? 0;
                    const cap = capacityPd(r.e, mo, absent, data!.includeWeekends);
                    const band = loadBand(plan, cap);
                    const pct = cap > 0 ? Math.round((plan / cap) * 100) : plan > 0 ? Infinity : 0;
                    const isPicked = picked?.emp === r.e.employee_id && monthKey(picked.month) === key;
                    return (
                      <button
                        key={key}
                        class={`hm-cell cell-${band}${absent ? ' absent' : ''}${isPicked ? ' picked' : ''}`}
                        data-emp={r.e.employee_id}
                        data-month={key}
                        data-band={band}
                        title={`${r.e.name}, ${MONTHS[mo.m - 1]} ${mo.y}: ${fmtPd(plan)} of ${fmtPd(cap)} PD${absent ? `, ${absent} days absent` : ''}`}
                        onClick={() => setPicked({ emp: r.e.employee_id, month: mo })}
                      >
                        {plan > 0 ? (Number.isFinite(pct) ? `${pct}%` : '∞') : ''}
                      </button>
                    );
                  })}
                </div>
              );
            })}
          </div>
          {data && rows.length === 0 && <p class="muted pad">No people in this scenario yet: add them under People.</p>}
        </div>
        {picked && pickedRow && (
          <MonthDetail
            row={pickedRow}
            scenarioId={props.scenarioId}
            month={picked.month}
            includeWeekends={data!.includeWeekends}
            onClose={() => setPicked(null)}
          />
        )}
      </div>
    </div>
  );
}

// One Plan or Actual figure the user can type over; a changed value is sent on Enter or blur.
// While the user is typing in it, figures arriving from the server never overwrite the field;
// it shows them again once the edit was sent or given up.
function PdInput(props: { label: string; value: number; onCommit: (v: number) => Promise<unknown> }) {
  const [text, setText] = useState(fmtPd(props.value));
  const editing = useRef(false);
  // Counts keystrokes, so an answer to an earlier edit never ends a newer one.
  const typed = useRef(0);
  const value = useRef(props.value);
  value.current = props.value;
  useEffect(() => {
    if (!editing.current) setText(fmtPd(props.value));
  }, [props.value]);
  const settle = () => {
    editing.current = false;
    setText(fmtPd(value.current));
  };
  const commit = async () => {
    if (!editing.current) return;
    const v = Number(text.replace(',', '.'));
    if (!text.trim() || !Number.isFinite(v) || v < 0 || Math.abs(v - value.current) < 0.005) {
      settle();
      return;
    }
    // The typed figure stays while it is sent and until the stored one arrives; a refused edit
    // shows the stored figure again beside the server's message.
    const at = typed.current;
    const ok = await props.onCommit(v);
    if (typed.current !== at) return;
    editing.current = false;
    if (ok === undefined) setText(fmtPd(value.current));
  };
  return (
    <input
      class="pd-input"
      aria-label={props.label}
      inputMode="decimal"
      value={text}
      onInput={(e) => {
        editing.current = true;
        typed.current++;
        setText(e.currentTarget.value);
      }}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') (e.currentTarget as HTMLInputElement).blur();
        if (e.key === 'Escape') settle();
      }}
    />
  );
}

// The picked cell: its figures from the grid at once, the person's projects and issues loaded
// for it (again after every write, like the grid).
function MonthDetail(props: { row: HeatRow; scenarioId: number; month: Month; includeWeekends: boolean; onClose: () => void }) {
  const version = useStore((s) => s.version);
  const id = props.row.e.employee_id;
  const person = useLoad(
    () => api.get('/api/utilization/heatmap/{employee_id}', { path: { employee_id: id }, query: { scenario_id: props.scenarioId } }),
    [id, props.scenarioId, version],
  ).data;
  const key = monthKey(props.month);
  const absent = props.row.absent.get(key) ?? 0;
  const cap = capacityPd(props.row.e, props.month, absent, props.includeWeekends);
  const plan = props.row.plan.get(key) ?? 0;
  const name = props.row.e.name;
  const inMonth = (x: { year: number; month: number }) => x.year === props.month.y && x.month === props.month.m;
  const months = [{ year: props.month.y, month: props.month.m }];
  const projects = (person?.projects ?? [])
    .map((p) => {
      const rows = p.monthly_allocations.filter(inMonth);
      const tasks = p.assignments
        .map((a) => ({
          a,
          plan: a.monthly_assignment_pd.filter(inMonth).reduce((s, x) => s + x.assignment_pd, 0),
          pinned: a.monthly_assignment_pd.some((x) => x.pinned),
          actual: a.monthly_actual_pd.filter(inMonth).reduce((s, x) => s + x.actual_pd, 0),
        }))
        .filter((t) => t.plan > 0 || t.actual > 0 || (t.a.start <= monthEnd(props.month) && t.a.end >= monthStart(props.month)));
      return {
        p,
        plan: rows.reduce((s, x) => s + x.assignment_pd, 0),
        actual: rows.reduce((s, x) => s + x.actual_pd, 0),
        tasks,
      };
    })
    .filter((x) => x.plan > 0 || x.actual > 0 || x.tasks.length > 0);
  const edit = (kind: 'plan' | 'actual', project_id: number, task_id: number | null) => (target_pd: number) =>
    write<unknown>(() =>
      kind === 'plan'
        ? api.post('/api/utilization/plan', { body: { project_id, employee_id: id, task_id, months, target_pd } })
        : api.post('/api/utilization/actual', { body: { project_id, employee_id: id, task_id, months, target_pd } }),
    );
  const over = plan > cap + 0.005;
  const [fixing, setFixing] = useState(false);
  const resetPins = (task_id: number) =>
    write(() => api.post('/api/utilization/plan-overrides/reset', { body: { task_id, employee_id: id } }));
  // Escape closes the panel, unless a dialog is open or a figure is being typed; focus inside the
  // panel goes back to the month's cell.
  const panel = useRef<HTMLElement>(null);
  const close = useRef(props.onClose);
  close.current = props.onClose;
  // Registered as soon as the panel shows, so an Escape pressed at once already closes it.
  useLayoutEffect(() => {
    const onKey = (ev: KeyboardEvent) => {
      if (ev.key !== 'Escape' || ev.defaultPrevented || document.querySelector('[role="dialog"]')) return;
      if ((ev.target as HTMLElement | null)?.closest?.('input, textarea, select')) return;
      const inside = !!panel.current?.contains(document.activeElement);
      close.current();
      if (inside) document.querySelector<HTMLElement>('.hm-cell.picked')?.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
  return (
    <aside class="side-panel" aria-label="Month detail" ref={panel}>
      <header>
        <h3>
          {name} · {MONTHS[props.month.m - 1]} {props.month.y}
        </h3>
        <button class="icon" aria-label="Close" onClick={props.onClose}>
          ×
        </button>
      </header>
      <dl class="figures">
        <dt>Plan</dt>
        <dd>{fmtPd(plan)} PD</dd>
        <dt>Capacity</dt>
        <dd>{fmtPd(cap)} PD</dd>
        <dt>Free</dt>
        <dd class={cap - plan < 0 ? 'neg' : ''}>{fmtPd(cap - plan)} PD</dd>
        <dt>Absent</dt>
        <dd>{absent} days</dd>
      </dl>
      {over && !fixing && (
        <button class="fix-open" onClick={() => setFixing(true)}>
          Fix…
        </button>
      )}
      {over && fixing && <FixPanel employeeId={id} month={props.month} onClose={() => setFixing(false)} />}
      <h4>Plan and Actual this month</h4>
      {!person && <p class="muted">Loading…</p>}
      {person && projects.length === 0 && <p class="muted">Nothing planned.</p>}
      <table class="data pd-edit" aria-label="Plan and Actual">
        <thead>
          <tr>
            <th />
            <th class="num">Plan</th>
            <th class="num">Actual</th>
          </tr>
        </thead>
        <tbody>
          {projects.map((x) => [
            <tr key={`p${x.p.project_id}`} class="pair">
              <td>
                <span class="swatch" style={{ background: x.p.project_color ?? '#06b6d4' }} /> <strong>{x.p.project_name}</strong>
              </td>
              <td class="num">
                <PdInput label={`Plan of ${x.p.project_name}`} value={x.plan} onCommit={edit('plan', x.p.project_id, null)} />
              </td>
              <td class="num">
                <PdInput label={`Actual of ${x.p.project_name}`} value={x.actual} onCommit={edit('actual', x.p.project_id, null)} />
              </td>
            </tr>,
            ...x.tasks.map((t) => (
              <tr key={`t${t.a.task_id}`} class="issue">
                <td>
                  <span class="indent">{t.a.task_name}</span>
                  <small>
                    {t.a.allocation ?? 0}%
                    {t.pinned && (
                      <button class="link" title="Let the Plan follow the estimate again" onClick={() => resetPins(t.a.task_id)}>
                        {' '}
                        · reset pins
                      </button>
                    )}
                  </small>
                </td>
                <td class="num">
                  <PdInput label={`Plan of ${t.a.task_name}`} value={t.plan} onCommit={edit('plan', x.p.project_id, t.a.task_id)} />
                </td>
                <td class="num">
                  <PdInput label={`Actual of ${t.a.task_name}`} value={t.actual} onCommit={edit('actual', x.p.project_id, t.a.task_id)} />
                </td>
              </tr>
            )),
          ])}
        </tbody>
      </table>
    </aside>
  );
}

// What makes the month over-allocated: each task with Plan in it, who else has free days over
// its months (same labels first), and the earliest start at which its assignees take it within
// capacity. Reassign and Move run the ordinary assignment and task edits, one undo step each.
function FixPanel(props: { employeeId: number; month: Month; onClose: () => void }) {
  const version = useStore((s) => s.version);
  const fix = useLoad(
    () =>
      api.get('/api/utilization/overallocation', {
        query: { employee_id: props.employeeId, year: props.month.y, month: props.month.m },
      }),
    [props.employeeId, props.month.y, props.month.m, version],
  ).data;
  const reassign = (assignmentId: number, employeeId: number) =>
    write(() => api.put('/api/assignments/{aid}', { path: { aid: assignmentId }, body: { employee_id: employeeId } }));
  const move = (taskId: number, start: string, end: string, to: string) => {
    const end2 = fmtDay(parseDay(end) + (parseDay(to) - parseDay(start)));
    return write(() => api.put('/api/tasks/{tid}', { path: { tid: taskId }, body: { start_date: to, end_date: end2 } }));
  };
  return (
    <section class="fix-panel" aria-label="Fix over-allocation">
      <header>
        <h4>Fix over-allocation</h4>
        <button class="icon" aria-label="Close fix" onClick={props.onClose}>
          ×
        </button>
      </header>
      {!fix && <p class="muted">Looking for free capacity…</p>}
      {fix && fix.tasks.length === 0 && <p class="muted">No task of this person has Plan in the month.</p>}
      {fix?.tasks.map((t) => (
        <div class="fix-task" key={t.task_id} data-task={t.task_id}>
          <div class="fix-title">
            <strong>{t.name}</strong> <small>
              {fmtPd(t.month_pd)} PD this month · {fmtDate(t.start)} – {fmtDate(t.end)}
            </small>
          </div>
          {t.candidates.length === 0 ? (
            <p class="muted">Nobody else has free days over its months.</p>
          ) : (
            <ul class="fix-candidates">
              {t.candidates.map((c) => (
                <li key={c.employee_id}>
                  <span>
                    {c.name} <small>{fmtPd(c.free_pd)} PD free{c.shared_labels > 0 ? ' · same label' : ''}</small>
                  </span>
                  <button onClick={() => reassign(t.assignment_id, c.employee_id)}>Reassign to {c.name}</button>
                </li>
              ))}
            </ul>
          )}
          {!t.earliest_start ? (
            <p class="muted">Its assignees have no room for it within two years.</p>
          ) : t.earliest_start === t.start ? (
            <p class="muted">It fits where it is; other work makes the month too full.</p>
          ) : (
            <button class="fix-move" onClick={() => move(t.task_id, t.start, t.end, t.earliest_start!)}>
              Move to {fmtDate(t.earliest_start)}
            </button>
          )}
        </div>
      ))}
    </section>
  );
}

// The months shown, downloaded as a workbook or CSV file (with one row per issue when asked).
function ExportLinks(props: { scenarioId: number; first: Month; last: Month }) {
  const [issues, setIssues] = useState(false);
  const href = (format: 'xlsx' | 'csv') =>
    `/api/utilization/export?scenario_id=${props.scenarioId}&start=${monthStart(props.first)}&end=${monthEnd(props.last)}&issues=${issues}&format=${format}`;
  return (
    <span class="export-links">
      <a class="button" href={href('xlsx')} download>
        Export XLSX
      </a>
      <a class="button" href={href('csv')} download>
        CSV
      </a>
      <label class="check" title="One row per issue under each project">
        <input type="checkbox" checked={issues} onChange={(e) => setIssues(e.currentTarget.checked)} /> with issues
      </label>
    </span>
  );
}

function monthStart(m: Month) {
  return `${m.y}-${String(m.m).padStart(2, '0')}-01`;
}
function monthEnd(m: Month) {
  const last = new Date(Date.UTC(m.y, m.m, 0)).getUTCDate();
  return `${m.y}-${String(m.m).padStart(2, '0')}-${String(last).padStart(2, '0')}`;
}
