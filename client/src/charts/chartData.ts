// Charts as the assistant's tools describe them, and the charts the analytics tools'
// answers are drawn as. Pure data: the drawing lives in ChartView, which loads Chart.js on use.

export type ChartKind = 'bar' | 'line' | 'pie' | 'doughnut' | 'stacked_bar';
export const CHART_KINDS: readonly ChartKind[] = ['bar', 'line', 'pie', 'doughnut', 'stacked_bar'];

export interface ChartData {
  chart_type: ChartKind;
  title: string;
  labels: string[];
  datasets: { label: string; values: number[] }[];
  x_label?: string | null;
  y_label?: string | null;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0);
const r1 = (v: number) => Math.round(v * 10) / 10;
// A person's capacity in the window: as answered, else what Plan and free add up to.
const capacity = (e: Record<string, unknown>) => (typeof e.capacity_pd === 'number' ? e.capacity_pd : num(e.plan_pd) + num(e.free_pd));
const list = (v: unknown): Obj[] => (Array.isArray(v) ? v.filter(isObj) : []);
const text = (v: unknown, none = '') => (typeof v === 'string' ? v : v === null || v === undefined ? none : String(v));

// A chart as render_chart answers it, or as a slash command's result carries it (`type` for the
// kind); anything that does not make a drawable chart gives null.
export function normaliseChart(raw: unknown): ChartData | null {
  if (!isObj(raw)) return null;
  const kind = text(raw.chart_type ?? raw.type) as ChartKind;
  if (!CHART_KINDS.includes(kind)) return null;
  const labels = Array.isArray(raw.labels) ? raw.labels.map((l) => text(l)) : [];
  const datasets = list(raw.datasets).map((d, i) => ({
    label: text(d.label) || `Series ${i + 1}`,
    values: labels.map((_, j) => num(Array.isArray(d.values) ? d.values[j] : 0)),
  }));
  if (!labels.length || !datasets.length) return null;
  return { chart_type: kind, title: text(raw.title) || 'Chart', labels, datasets, x_label: (raw.x_label as string) ?? null, y_label: (raw.y_label as string) ?? null };
}

const monthLabel = (m: Obj) => `${text(m.year)}-${String(num(m.month)).padStart(2, '0')}`;
const round1 = (v: unknown) => Math.round(num(v) * 10) / 10;
const MAX_BARS = 20;

function planActualByMonth(title: string, months: Obj[]): ChartData | null {
  if (!months.length) return null;
  return {
    chart_type: 'bar',
    title,
    labels: months.map(monthLabel),
    datasets: [
      { label: 'Plan PD', values: months.map((m) => round1(m.planned_pd)) },
      { label: 'Actual PD', values: months.map((m) => round1(m.actual_pd)) },
    ],
    x_label: 'Month',
    y_label: 'Person-days',
  };
}

function counts(title: string, c: unknown, names: Record<string, string>): ChartData | null {
  if (!isObj(c)) return null;
  const keys = Object.keys(names).filter((k) => k in c);
  if (!keys.length) return null;
  return { chart_type: 'bar', title, labels: keys.map((k) => names[k]), datasets: [{ label: 'Count', values: keys.map((k) => num(c[k])) }] };
}

// The tools whose answers are charted; render_chart's answer is a chart itself.
export const CHART_TOOLS = new Set([
  'render_chart',
  'get_risk_dashboard',
  'get_project_summary',
  'get_schedule_health',
  'get_employee_summary',
  'get_allocation_overview',
  'get_employee_utilization',
]);

// The chart of a successful tool answer (`data` of the result envelope), or null when the tool
// draws none or its answer holds nothing to draw.
export function chartForTool(name: string, data: unknown): ChartData | null {
  if (!isObj(data)) return null;
  switch (name) {
    case 'render_chart':
      return normaliseChart(data);
    case 'get_project_summary': {
      const p = isObj(data.project) ? text(data.project.name) : 'Project';
      return planActualByMonth(`${p}: Plan and Actual per month`, list(data.monthly_totals));
    }
    case 'get_employee_summary': {
      const e = isObj(data.employee) ? text(data.employee.name) : 'Person';
      return planActualByMonth(`${e}: Plan and Actual per month`, list(data.monthly_totals));
    }
    case 'get_allocation_overview': {
      const rows = list(data.projects).filter((p) => num(p.planned_pd) || num(p.actual_pd)).slice(0, MAX_BARS);
      if (!rows.length) return null;
      return {
        chart_type: 'bar',
        title: 'Plan and Actual per project',
        labels: rows.map((p) => text(p.project_name)),
        datasets: [
          { label: 'Plan PD', values: rows.map((p) => num(p.planned_pd)) },
          { label: 'Actual PD', values: rows.map((p) => num(p.actual_pd)) },
        ],
        y_label: 'Person-days',
      };
    }
    case 'get_employee_utilization': {
      const rows = list(data.employees).slice(0, MAX_BARS);
      if (!rows.length) return null;
      return {
        chart_type: 'stacked_bar',
        title: `Capacity ${text(data.window_start)} – ${text(data.window_end)}`,
        labels: rows.map((e) => text(e.name)),
        // Stacked to the larger of Plan and capacity: an overbooked person's bar shows the Plan past
        // capacity on top, never a free share below zero.
        datasets: [
          { label: 'Plan within capacity', values: rows.map((e) => r1(Math.min(num(e.plan_pd), capacity(e)))) },
          { label: 'Plan over capacity', values: rows.map((e) => r1(Math.max(0, num(e.plan_pd) - capacity(e)))) },
          { label: 'Free PD', values: rows.map((e) => r1(Math.max(0, num(e.free_pd)))) },
        ],
        y_label: 'Person-days',
      };
    }
    case 'get_schedule_health':
      return counts(`Schedule health (${text(data.window)})`, data.counts, {
        overdue_projects: 'Overdue projects',
        upcoming_projects: 'Projects due',
        overdue_tasks: 'Overdue tasks',
        upcoming_tasks: 'Tasks due',
        upcoming_milestones: 'Milestones',
      });
    case 'get_risk_dashboard':
      return counts('Risks', data.counts, {
        at_risk: 'At risk',
        over_budget: 'Over budget',
        unstaffed: 'Unstaffed',
        overloaded: 'Overloaded people',
        overdue: 'Overdue',
        active_risks: 'Active risk notes',
      });
    default:
      return null;
  }
}
