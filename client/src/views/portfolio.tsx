// Portfolio: every scenario's totals, and for the open scenario its projects with dates, status,
// budget, cost and Plan, plus demand against capacity per month.
import { useMemo, useState } from 'preact/hooks';
import { api, type Answer } from '../api/client';
import { selectScenario, useStore } from '../store';
import { MONTHS, fmtMoney, fmtPd } from '../ui';
import { loadSettingsFlag } from '../gantt/data';
import { RowActions, RowActionsButton, type ActionTarget } from '../gantt/relocate';
import { useLoad } from '../load';
import { ProjectBulkBar } from './projectBulk';
import { dashboardHref } from '../dashboardLink';
import { GroupPicker, GroupedDemand } from './groupedDemand';
import type { Grouping } from './loadModel';
import { absentDaysByMonth, capacityPd, monthKey, monthRange, planByMonth, type Month } from './capacity';
import { HealthBadge, HealthTiles, StatusReportPanel, healthOf, runStatus } from './statusReport';

type Portfolio = Answer<'/api/portfolio/', 'get'>;
type Projects = Answer<'/api/projects', 'get'>;
type Totals = Answer<'/api/projects/allocation-totals', 'get'>;
type Gantt = Answer<'/api/gantt/', 'get'>;
type Util = Answer<'/api/gantt/utilization', 'get'>;
type Absences = Answer<'/api/absences', 'get'>;

interface Data {
  projects: Projects;
  totals: Totals;
  meta: Gantt['project_meta'];
  util: Util;
  absences: Absences['absences'];
  includeWeekends: boolean;
  currency: string;
}

type SortKey = 'name' | 'status' | 'start' | 'end' | 'budget' | 'plan_cost' | 'ist_cost' | 'plan_pd' | 'actual_pd';

export function PortfolioView(props: { scenarioId: number | null }) {
  const version = useStore((s) => s.version);
  const [sort, setSort] = useState<{ key: SortKey; dir: 1 | -1 }>({ key: 'start', dir: 1 });
  const [rowMenu, setRowMenu] = useState<{ target: ActionTarget; at: DOMRect } | null>(null);
  const [picked, setPicked] = useState<Set<number>>(new Set());
  const [breakdown, setBreakdown] = useState<Grouping>('none');
  const [reportOf, setReportOf] = useState<number | null>(null);

  const portfolio: Portfolio | null = useLoad(() => api.get('/api/portfolio/'), [version]).data;
  const sid = props.scenarioId;
  const data: Data | null = useLoad(
    async (): Promise<Data | null> => {
      if (sid === null) return null;
      const [projects, totals, gantt, util, abs, includeWeekends, settings] = await Promise.all([
        api.get('/api/projects', { query: { scenario_id: sid } }),
        api.get('/api/projects/allocation-totals', { query: { scenario_id: sid } }),
        api.get('/api/gantt/', { query: { scenario_id: sid } }),
        api.get('/api/gantt/utilization', { query: { scenario_id: sid } }),
        api.get('/api/absences', { query: { scenario_id: sid } }),
        loadSettingsFlag().catch(() => false),
        api.get('/api/settings').catch(() => ({}) as Record<string, unknown>),
      ]);
      const cur = (settings as Record<string, unknown>).currency;
      return {
        projects,
        totals,
        meta: gantt.project_meta,
        util,
        absences: abs.absences,
        includeWeekends,
        currency: typeof cur === 'string' && cur.trim() ? cur.trim() : '€',
      };
    },
    [sid, version],
  ).data;

  // The scenario's health, from the same briefing as /status in the chat.
  const briefing = useLoad(async () => (sid === null ? null : runStatus(sid)), [sid, version], { quiet: true }).data;

  const table = useMemo(() => {
    if (!data) return [];
    const totals = new Map(data.totals.map((t) => [t.project_id, t]));
    const rows = data.projects.map((p) => {
      const m = data.meta[String(p.id)];
      const t = totals.get(p.id);
      return {
        id: p.id,
        name: p.name,
        color: p.color ?? '#0891b2',
        status: p.status || 'on_track',
        start: p.start_date ?? '',
        end: p.end_date ?? '',
        budget: p.budget ?? null,
        plan_cost: m?.plan_cost ?? 0,
        ist_cost: m?.ist_cost ?? 0,
        plan_pd: t?.assignment_pd ?? 0,
        actual_pd: t?.actual_pd ?? 0,
        ignored: p.ignored,
        labels: p.labels,
      };
    });
    const k = sort.key;
    rows.sort((a, b) => {
      const x = a[k];
      const y = b[k];
      if (x === y) return a.id - b.id;
      if (x === null || x === '') return 1;
      if (y === null || y === '') return -1;
      return (x < y ? -1 : 1) * sort.dir;
    });
    return rows;
  }, [data, sort]);

  const chart = useMemo(() => {
    if (!data) return null;
    const now = new Date();
    const months = monthRange({ y: now.getFullYear(), m: now.getMonth() + 1 }, 12);
    const absByEmp = new Map<number, Absences['absences']>();
    for (const a of data.absences) {
      let l = absByEmp.get(a.employee_id);
      if (!l) absByEmp.set(a.employee_id, (l = []));
      l.push(a);
    }
    const demand = new Map<string, number>();
    const capacity = new Map<string, number>();
    for (const e of data.util) {
      const plan = planByMonth(e);
      const absent = absentDaysByMonth(absByEmp.get(e.id) ?? [], data.includeWeekends);
      for (const mo of months) {
        const k = monthKey(mo);
        demand.set(k, (demand.get(k) ?? 0) + (plan.get(k) ?? 0));
        capacity.set(k, (capacity.get(k) ?? 0) + capacityPd(e, mo, absent.get(k) ?? 0, data.includeWeekends));
      }
    }
    return { months, demand, capacity };
  }, [data]);

  const head = (key: SortKey, text: string, num = false) => (
    <th
      class={num ? 'num sortable' : 'sortable'}
      aria-sort={sort.key === key ? (sort.dir === 1 ? 'ascending' : 'descending') : 'none'}
      onClick={() => setSort({ key, dir: sort.key === key ? (-sort.dir as 1 | -1) : 1 })}
    >
      {text}
      {sort.key === key ? (sort.dir === 1 ? ' ▲' : ' ▼') : ''}
    </th>
  );
  const cur = data?.currency ?? '€';

  return (
    <div class="page">
      {rowMenu && <RowActions target={rowMenu.target} at={rowMenu.at} onClose={() => setRowMenu(null)} />}
      <h2>Scenarios</h2>
      <div class="cards">
        {portfolio?.map((s) => (
          <button
            key={s.id}
            class={`card${s.id === props.scenarioId ? ' current' : ''}`}
            style={{ borderTopColor: s.color ?? '#0891b2' }}
            onClick={() => selectScenario(s.id)}
          >
            <strong>{s.name}</strong>
            <span>
              {s.project_count} projects · {s.employee_count} people
            </span>
            <span title="Quick estimate: each assignment's calendar days × 5/7 × its allocation, at the person's daily rate">
              ≈ {fmtPd(s.total_pd)} PD · {fmtMoney(s.total_cost, cur)}
            </span>
          </button>
        ))}
        {portfolio?.length === 0 && <p class="muted">No scenarios yet.</p>}
      </div>
      {!!portfolio?.length && (
        <p class="muted explain">
          The cards compare scenarios by a quick estimate (≈): each assignment’s calendar days × 5/7 × its allocation, at
          the person’s daily rate. The project table below shows the Plan itself — estimates spread over workdays, with
          absences, holidays and typed Plan figures — so its totals can differ from the card.
        </p>
      )}
      {data && (
        <>
          {briefing && !briefing.meta.error && <HealthTiles briefing={briefing} />}
          {reportOf !== null && props.scenarioId !== null && (
            <StatusReportPanel scenarioId={props.scenarioId} projectId={reportOf} currency={cur} onClose={() => setReportOf(null)} />
          )}
          <h2>Projects</h2>
          {props.scenarioId !== null && <ProjectBulkBar scenarioId={props.scenarioId} ids={table.filter((r) => picked.has(r.id)).map((r) => r.id)} onDone={() => setPicked(new Set())} />}
          <table class="data" aria-label="Projects">
            <thead>
              <tr>
                {head('name', 'Project')}
                {head('status', 'Status')}
                <th>Health</th>
                {head('start', 'Start')}
                {head('end', 'End')}
                {head('budget', 'Budget', true)}
                {head('plan_cost', 'Plan cost', true)}
                {head('ist_cost', 'Actual cost', true)}
                {head('plan_pd', 'Plan PD', true)}
                {head('actual_pd', 'Actual PD', true)}
                <th aria-label="Actions" />
              </tr>
            </thead>
            <tbody>
              {table.map((r) => (
                <tr key={r.id} data-project={r.id} class={r.ignored ? 'ignored' : ''}>
                  <td>
                    <input
                      class="pick"
                      type="checkbox"
                      aria-label={`Select ${r.name}`}
                      checked={picked.has(r.id)}
                      onChange={(e) => {
                        const n = new Set(picked);
                        if (e.currentTarget.checked) n.add(r.id);
                        else n.delete(r.id);
                        setPicked(n);
                      }}
                    />
                    <span class="swatch" style={{ background: r.color }} />
                    <a class="plain-link" href={dashboardHref('project', r.id)}>
                      {r.name}
                    </a>
                    {r.ignored && <small class="muted"> (ignored)</small>}
                    {r.labels.map((l) => (
                      <a key={l.id} class="chip" href={dashboardHref('label', l.id)} style={{ borderColor: l.color ?? '#98a2b3', marginLeft: '6px' }}>
                        {l.name}
                      </a>
                    ))}
                  </td>
                  <td>
                    <span class={`status ${r.status}`}>{r.status.replace('_', ' ')}</span>
                  </td>
                  <td data-col="health">
                    {!r.ignored && briefing?.meta.links && <HealthBadge health={healthOf(briefing.meta.links, r.id)} />}{' '}
                    <button type="button" class="link-button" onClick={() => setReportOf(r.id)} aria-label={`Status report of ${r.name}`}>
                      Report
                    </button>
                  </td>
                  <td class="nowrap">{r.start || '–'}</td>
                  <td class="nowrap">{r.end || '–'}</td>
                  <td class="num">{fmtMoney(r.budget, cur)}</td>
                  <td class={`num${r.budget !== null && r.plan_cost > r.budget ? ' neg' : ''}`} data-col="plan_cost">
                    {fmtMoney(r.plan_cost, cur)}
                  </td>
                  <td class="num" data-col="ist_cost">
                    {fmtMoney(r.ist_cost, cur)}
                  </td>
                  <td class="num" data-col="plan_pd">
                    {fmtPd(r.plan_pd)}
                  </td>
                  <td class="num" data-col="actual_pd">
                    {fmtPd(r.actual_pd)}
                  </td>
                  <td class="row-actions-cell">
                    <RowActionsButton target={{ kind: 'project', id: r.id, name: r.name }} onOpen={(target, at) => setRowMenu({ target, at })} />
                  </td>
                </tr>
              ))}
              {table.length === 0 && (
                <tr>
                  <td colSpan={11} class="muted">
                    No projects in this scenario.
                  </td>
                </tr>
              )}
            </tbody>
            {table.length > 0 && (
              <tfoot>
                <tr class="totals">
                  <th colSpan={5}>Total of the Plan</th>
                  <td class="num">{fmtMoney(table.reduce((s, r) => s + (r.budget ?? 0), 0), cur)}</td>
                  <td class="num" data-col="plan_cost">
                    {fmtMoney(table.reduce((s, r) => s + r.plan_cost, 0), cur)}
                  </td>
                  <td class="num" data-col="ist_cost">
                    {fmtMoney(table.reduce((s, r) => s + r.ist_cost, 0), cur)}
                  </td>
                  <td class="num" data-col="plan_pd">
                    {fmtPd(table.reduce((s, r) => s + r.plan_pd, 0))}
                  </td>
                  <td class="num" data-col="actual_pd">
                    {fmtPd(table.reduce((s, r) => s + r.actual_pd, 0))}
                  </td>
                  <td />
                </tr>
              </tfoot>
            )}
          </table>
          {chart && sid !== null && <DemandChart {...chart} scenarioId={sid} groupBy={breakdown} onGroupBy={setBreakdown} />}
        </>
      )}
    </div>
  );
}

function DemandChart(props: {
  months: Month[];
  demand: Map<string, number>;
  capacity: Map<string, number>;
  scenarioId: number;
  groupBy: Grouping;
  onGroupBy: (g: Grouping) => void;
}) {
  const W = 900;
  const H = 240;
  const pad = { l: 48, r: 12, t: 16, b: 28 };
  const max = Math.max(1, ...props.months.map((m) => Math.max(props.demand.get(monthKey(m)) ?? 0, props.capacity.get(monthKey(m)) ?? 0)));
  const bw = (W - pad.l - pad.r) / props.months.length;
  const y = (v: number) => pad.t + (H - pad.t - pad.b) * (1 - v / max);
  const capPts = props.months.map((m, i) => `${pad.l + bw * i + bw / 2},${y(props.capacity.get(monthKey(m)) ?? 0)}`).join(' ');
  const ticks = [0, 0.25, 0.5, 0.75, 1].map((f) => f * max);
  return (
    <section class="chart-card">
      <div class="chart-head">
        <h2>Demand and capacity per month</h2>
        <GroupPicker value={props.groupBy} onChange={props.onGroupBy} />
      </div>
      <p class="muted">Plan person-days of everyone (bars) against their capacity after absences (line); the gap is free capacity.</p>
      {props.groupBy !== 'none' && <GroupedDemand scenarioId={props.scenarioId} from={props.months[0]} groupBy={props.groupBy} />}
      {props.groupBy === 'none' && (
      <>
      <svg viewBox={`0 0 ${W} ${H}`} role="img" aria-label="Demand and capacity per month">
        {ticks.map((t) => (
          <g key={t}>
            <line x1={pad.l} x2={W - pad.r} y1={y(t)} y2={y(t)} stroke="#eaecf0" />
            <text x={pad.l - 6} y={y(t) + 4} text-anchor="end" font-size="11" fill="#667085">
              {Math.round(t)}
            </text>
          </g>
        ))}
        {props.months.map((m, i) => {
          const k = monthKey(m);
          const d = props.demand.get(k) ?? 0;
          const c = props.capacity.get(k) ?? 0;
          const over = d > c;
          return (
            <g key={k}>
              <rect
                x={pad.l + bw * i + bw * 0.18}
                y={y(d)}
                width={bw * 0.64}
                height={Math.max(0, H - pad.b - y(d))}
                fill={over ? '#f97066' : '#53b1fd'}
                data-month={k}
              >
                <title>{`${MONTHS[m.m - 1]} ${m.y}: demand ${fmtPd(d)} PD, capacity ${fmtPd(c)} PD, free ${fmtPd(c - d)} PD`}</title>
              </rect>
              <text x={pad.l + bw * i + bw / 2} y={H - 10} text-anchor="middle" font-size="11" fill="#475467">
                {MONTHS[m.m - 1]}
              </text>
            </g>
          );
        })}
        <polyline points={capPts} fill="none" stroke="#101828" stroke-width="2" />
      </svg>
      <table class="data compact" aria-label="Free capacity per month">
        <thead>
          <tr>
            <th />
            {props.months.map((m) => (
              <th key={monthKey(m)} class="num">
                {MONTHS[m.m - 1]} {String(m.y).slice(2)}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {(['Demand', 'Capacity', 'Free'] as const).map((label) => (
            <tr key={label}>
              <th>{label} (PD)</th>
              {props.months.map((m) => {
                const k = monthKey(m);
                const d = props.demand.get(k) ?? 0;
                const c = props.capacity.get(k) ?? 0;
                const v = label === 'Demand' ? d : label === 'Capacity' ? c : c - d;
                return (
                  <td key={k} class={`num${label === 'Free' && v < 0 ? ' neg' : ''}`} data-month={k} data-row={label}>
                    {fmtPd(v)}
                  </td>
                );
              })}
            </tr>
          ))}
        </tbody>
      </table>
      </>
      )}
    </section>
  );
}
