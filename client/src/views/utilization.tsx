// Utilization: people × months, coloured by Plan against capacity, absences marked. Rows are
// virtualised so three hundred people cost one screen of cells.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api } from '../api/client';
import { showError, useStore } from '../store';
import { MONTHS, fmtPd } from '../ui';
import { loadSettingsFlag } from '../gantt/GanttView';
import {
  absentDaysByMonth,
  capacityPd,
  loadBand,
  monthKey,
  monthRange,
  planByMonth,
  type Absence,
  type Month,
  type UtilEmployee,
} from './capacity';

const ROW_H = 30;
const MONTHS_SHOWN = 12;

interface Data {
  employees: UtilEmployee[];
  absences: Absence[];
  includeWeekends: boolean;
  arrivedAt: number;
}

declare global {
  interface Window {
    __qvHeatmap?: Record<string, unknown>;
  }
}

export function UtilizationView(props: { scenarioId: number }) {
  const version = useStore((s) => s.version);
  const [data, setData] = useState<Data | null>(null);
  const now = new Date();
  const [from, setFrom] = useState<Month>({ y: now.getFullYear(), m: now.getMonth() + 1 });
  const [picked, setPicked] = useState<{ emp: number; month: Month } | null>(null);
  const [filter, setFilter] = useState('');
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(600);
  const scroller = useRef<HTMLDivElement>(null);
  const firstPaint = useRef(-1);

  useEffect(() => {
    let live = true;
    Promise.all([
      api.get('/api/gantt/utilization', { query: { scenario_id: props.scenarioId } }),
      api.get('/api/absences', { query: { scenario_id: props.scenarioId } }),
      loadSettingsFlag().catch(() => false),
    ])
      .then(([employees, abs, includeWeekends]) => {
        if (live) setData({ employees, absences: abs.absences, includeWeekends, arrivedAt: performance.now() });
      })
      .catch((e) => live && showError(e));
    return () => {
      live = false;
    };
  }, [props.scenarioId, version]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setHeight(el.clientHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const months = useMemo(() => monthRange(from, MONTHS_SHOWN), [from]);
  const rows = useMemo(() => {
    if (!data) return [];
    const absByEmp = new Map<number, Absence[]>();
    for (const a of data.absences) {
      let l = absByEmp.get(a.employee_id);
      if (!l) absByEmp.set(a.employee_id, (l = []));
      l.push(a);
    }
    const q = filter.trim().toLowerCase();
    return data.employees
      .filter((e) => !q || e.name.toLowerCase().includes(q) || (e.role ?? '').toLowerCase().includes(q))
      .map((e) => {
        const plan = planByMonth(e);
        const absent = absentDaysByMonth(absByEmp.get(e.id) ?? [], data.includeWeekends);
        return { e, plan, absent };
      });
  }, [data, filter]);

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

  const first = Math.max(0, Math.floor(scrollTop / ROW_H) - 3);
  const last = Math.min(rows.length, Math.ceil((scrollTop + height) / ROW_H) + 3);
  const pickedRow = picked ? rows.find((r) => r.e.id === picked.emp) : undefined;

  return (
    <div class="util">
      <div class="toolbar">
        <button aria-label="Earlier months" onClick={() => shift(-3)}>
          ◀
        </button>
        <strong>
          {MONTHS[months[0].m - 1]} {months[0].y} – {MONTHS[months[months.length - 1].m - 1]} {months[months.length - 1].y}
        </strong>
        <button aria-label="Later months" onClick={() => shift(3)}>
          ▶
        </button>
        <input type="search" placeholder="Filter people" value={filter} onInput={(e) => setFilter(e.currentTarget.value)} />
        <span class="grow" />
        <span class="legend">
          <i class="cell-low" /> under 50 % <i class="cell-ok" /> 50–90 % <i class="cell-full" /> 90–100 % <i class="cell-over" /> over 100 %{' '}
          <i class="cell-way-over" /> over 120 % <i class="cell-absent-key" /> absent days
        </span>
      </div>
      <div class="util-body">
        <div class="heatmap" ref={scroller} onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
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
                  key={r.e.id}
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
                    const isPicked = picked?.emp === r.e.id && monthKey(picked.month) === key;
                    return (
                      <button
                        key={key}
                        class={`hm-cell cell-${band}${absent ? ' absent' : ''}${isPicked ? ' picked' : ''}`}
                        data-emp={r.e.id}
                        data-month={key}
                        data-band={band}
                        title={`${r.e.name}, ${MONTHS[mo.m - 1]} ${mo.y}: ${fmtPd(plan)} of ${fmtPd(cap)} PD${absent ? `, ${absent} days absent` : ''}`}
                        onClick={() => setPicked({ emp: r.e.id, month: mo })}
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
          <MonthDetail row={pickedRow} month={picked.month} includeWeekends={data!.includeWeekends} onClose={() => setPicked(null)} />
        )}
      </div>
    </div>
  );
}

function MonthDetail(props: {
  row: { e: UtilEmployee; plan: Map<string, number>; absent: Map<string, number> };
  month: Month;
  includeWeekends: boolean;
  onClose: () => void;
}) {
  const { e } = props.row;
  const key = monthKey(props.month);
  const absent = props.row.absent.get(key) ?? 0;
  const cap = capacityPd(e, props.month, absent, props.includeWeekends);
  const plan = props.row.plan.get(key) ?? 0;
  const items: Array<{ project: string; color: string; task: string; pd: number; allocation: number }> = [];
  for (const p of e.projects) {
    for (const a of p.assignments) {
      const pd = a.monthly_assignment_pd
        .filter((x) => x.year === props.month.y && x.month === props.month.m)
        .reduce((s, x) => s + x.assignment_pd, 0);
      if (pd > 0) items.push({ project: p.project_name, color: p.project_color ?? '#06b6d4', task: a.task_name, pd, allocation: a.allocation ?? 0 });
    }
  }
  items.sort((a, b) => b.pd - a.pd);
  return (
    <aside class="side-panel" aria-label="Month detail">
      <header>
        <h3>
          {e.name} · {MONTHS[props.month.m - 1]} {props.month.y}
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
      <h4>Tasks this month</h4>
      {items.length === 0 && <p class="muted">Nothing planned.</p>}
      <ul class="plain tasks">
        {items.map((it, i) => (
          <li key={i}>
            <span class="swatch" style={{ background: it.color }} />
            <span>
              <strong>{it.task}</strong>
              <small>
                {it.project} · {it.allocation}%
              </small>
            </span>
            <span class="num">{fmtPd(it.pd)} PD</span>
          </li>
        ))}
      </ul>
    </aside>
  );
}
