// What the Gantt shows, loaded from the server: the plan, its projects and epics, the working
// week, the pinned baseline and the holidays of the shown span.
import { useMemo } from 'preact/hooks';
import { api, type Answer } from '../api/client';
import { fmtDay, parseDay, todayDay, weekday, type Day } from '../dates';
import { useLoad } from '../load';
import { buildModel, type Epic, type GanttData, type Model, type Project } from './model';

export type BaselineDates = Map<string, { start: Day; end: Day }>;

export interface GanttLoaded {
  data: GanttData;
  baseline: BaselineDates | null;
  projects: Project[];
  epics: Epic[];
  includeWeekends: boolean;
  model: Model;
  arrivedAt: number;
}

export async function loadSettingsFlag(): Promise<boolean> {
  const s = await api.get('/api/settings');
  const v = (s as Record<string, unknown>).workdays_include_weekends;
  return v === true || v === 'true' || v === '1';
}

// The pinned baseline's task and epic dates by row key; nothing when no baseline is pinned.
function baselineDates(b: Answer<'/api/scenarios/{sid}/baseline', 'get'> | null): BaselineDates | null {
  if (!b || !b.snapshot) return null;
  const out: BaselineDates = new Map();
  const put = (prefix: string, items: Record<string, { start_date?: string | null; end_date?: string | null }>) => {
    for (const [id, d] of Object.entries(items)) {
      if (!d.start_date) continue;
      const start = parseDay(d.start_date);
      out.set(`${prefix}${id}`, { start, end: d.end_date ? parseDay(d.end_date) : start });
    }
  };
  put('t', b.tasks);
  put('e', b.epics);
  return out;
}

export function useGanttData(scenarioId: number, version: number) {
  return useLoad<GanttLoaded>(async () => {
    const sid = scenarioId;
    const [data, projects, epics, includeWeekends, pinned] = await Promise.all([
      api.get('/api/gantt/', { query: { scenario_id: sid } }),
      api.get('/api/projects', { query: { scenario_id: sid } }),
      api.get('/api/epics', { query: { scenario_id: sid } }),
      loadSettingsFlag().catch(() => false),
      api.get('/api/scenarios/{sid}/baseline', { path: { sid } }).catch(() => null),
    ]);
    const model = buildModel(data, projects, epics);
    return { data, projects, epics, includeWeekends, model, baseline: baselineDates(pinned), arrivedAt: performance.now() };
  }, [scenarioId, version]);
}

// The days the timeline spans: three weeks before the first bar (or today) to four months past
// the last, at least two years, starting on a Monday.
export function useRange(model: Model | undefined) {
  return useMemo(() => {
    const today = todayDay();
    const min = Math.min(model?.minDay ?? today, today);
    const max = Math.max(model?.maxDay ?? today, today);
    let origin = min - 21;
    origin -= weekday(origin);
    return { origin, days: Math.max(max - origin + 120, 730) };
  }, [model]);
}

// Holidays of the shown span (nothing when no holiday country is set).
export function useHolidays(range: { origin: Day; days: Day }, version: number): Set<Day> {
  const start = fmtDay(range.origin);
  const end = fmtDay(Math.min(range.origin + range.days, range.origin + 4 * 365));
  const h = useLoad(() => api.get('/api/holidays', { query: { start, end } }), [start, end, version], { quiet: true }).data;
  return useMemo(() => new Set(h ? h.holidays.map((x) => parseDay(x.date)) : []), [h]);
}

// Each task's slack in workdays on the finish-to-start graph, and whether it is critical (its
// delay moves a project's end). Loaded beside the plan; an older answer stays until a new one comes.
export interface TaskSlack {
  free: number;
  total: number;
  critical: boolean;
}

export function useSlack(scenarioId: number, version: number): Map<number, TaskSlack> | null {
  const cp = useLoad(() => api.get('/api/gantt/critical-path', { query: { scenario_id: scenarioId } }), [scenarioId, version], {
    quiet: true,
  }).data;
  return useMemo(() => {
    if (!cp) return null;
    const m = new Map<number, TaskSlack>();
    for (const t of cp.tasks) m.set(t.task_id, { free: t.free_slack, total: t.total_slack, critical: t.critical });
    return m;
  }, [cp]);
}
