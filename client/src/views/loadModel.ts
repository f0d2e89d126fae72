// Load by group and by week: the server's answer of capacity, Plan and free days per person and
// period, with the grouping's rows laid out for the heatmap, the portfolio chart and print.
import { api, type Answer } from '../api/client';
import { fmtDay, parseDay, weekday, ymd, type Day } from '../dates';
import { MONTHS } from '../ui';
import type { Month } from './capacity';

export type LoadAnswer = Answer<'/api/utilization/load', 'get'>;
export type LoadPeriod = LoadAnswer['periods'][number];
export type LoadPerson = LoadAnswer['people'][number];
export type LoadGroup = LoadAnswer['groups'][number];
export type LoadCell = LoadPerson['cells'][number];
export type Zoom = 'month' | 'week';
export type Grouping = 'none' | 'label' | 'role' | 'manager';

export const GROUPINGS: { value: Grouping; text: string }[] = [
  { value: 'none', text: 'None' },
  { value: 'label', text: 'Label' },
  { value: 'role', text: 'Role' },
  { value: 'manager', text: 'Resource manager' },
];

export const WEEKS_SHOWN = 16;

export interface LoadRange {
  start: string;
  end: string;
}

export function monthsRange(from: Month, count: number): LoadRange {
  const last = new Date(Date.UTC(from.y, from.m - 1 + count, 0));
  return { start: `${from.y}-${String(from.m).padStart(2, '0')}-01`, end: last.toISOString().slice(0, 10) };
}

export function weeksRange(monday: Day, count: number): LoadRange {
  return { start: fmtDay(monday), end: fmtDay(monday + count * 7 - 1) };
}

export const mondayOf = (day: Day) => day - weekday(day);

export function loadAnswer(
  scenarioId: number,
  range: LoadRange,
  zoom: Zoom,
  groupBy: Grouping,
  labelIds: number[],
): Promise<LoadAnswer> {
  return api.get('/api/utilization/load', {
    query: {
      scenario_id: scenarioId,
      start: range.start,
      end: range.end,
      zoom,
      group_by: groupBy,
      ...(groupBy === 'label' && labelIds.length ? { label_id: labelIds } : {}),
    },
  });
}

// Column heading of a period: "Mar 27" for a month, "W09" over "1 Mar" for a week.
export function periodHead(p: LoadPeriod): { main: string; sub: string } {
  if (!p.week) return { main: `${MONTHS[p.month - 1]} ${String(p.year).slice(2)}`, sub: '' };
  const d = ymd(parseDay(p.start));
  return { main: `W${String(p.week).padStart(2, '0')}`, sub: `${d.d} ${MONTHS[d.m - 1]}` };
}

// The month a period stands for when a cell opens the month detail: a week's Thursday decides.
export function periodMonth(p: LoadPeriod): Month {
  if (!p.week) return { y: p.year, m: p.month };
  const d = ymd(mondayOf(parseDay(p.start)) + 3);
  return { y: d.y, m: d.m };
}

export function periodText(p: LoadPeriod): string {
  if (!p.week) return `${MONTHS[p.month - 1]} ${p.year}`;
  return `week ${p.week} of ${p.year} (${p.start} – ${p.end})`;
}

// The rows of the grid: each group's header (with its totals) before its people, unless the
// group is closed; a person with several groups shows under each. Without grouping, the people
// alone.
export type LoadRow =
  | { kind: 'group'; key: string; group: LoadGroup; size: number }
  | { kind: 'person'; key: string; person: LoadPerson; group: string | null };

export function loadRows(a: LoadAnswer, filter: string, closed: ReadonlySet<string> = new Set()): LoadRow[] {
  const q = filter.trim().toLowerCase();
  const shown = (p: LoadPerson) => !q || p.name.toLowerCase().includes(q) || (p.role ?? '').toLowerCase().includes(q);
  if (!a.groups.length) return a.people.filter(shown).map((p) => ({ kind: 'person', key: `p${p.id}`, person: p, group: null }));
  const byId = new Map(a.people.map((p) => [p.id, p]));
  const rows: LoadRow[] = [];
  for (const g of a.groups) {
    const members = g.people.map((id) => byId.get(id)!).filter((p) => p && shown(p));
    // A label nobody carries (one only projects have) is no group of people.
    if (!members.length && (q || !g.people.length)) continue;
    rows.push({ kind: 'group', key: `g${g.key}`, group: g, size: g.people.length });
    if (closed.has(g.key)) continue;
    for (const p of members) rows.push({ kind: 'person', key: `${g.key}/${p.id}`, person: p, group: g.key });
  }
  return rows;
}

export function countingNote(a: LoadAnswer): string {
  if (!a.groups.length) return '';
  return a.groups_overlap
    ? 'People with several labels are counted in each of their groups, so the groups add up to more than the whole; the total counts each person once.'
    : 'Each person is in one group; the groups add up to the total.';
}

export const cellPct = (c: { plan_pd: number; capacity_pd: number }) =>
  c.capacity_pd > 0 ? Math.round((c.plan_pd / c.capacity_pd) * 100) : c.plan_pd > 0 ? Infinity : 0;

export const pctText = (c: { plan_pd: number; capacity_pd: number }) => {
  if (c.plan_pd <= 0) return '';
  const p = cellPct(c);
  return Number.isFinite(p) ? `${p}%` : '∞';
};
