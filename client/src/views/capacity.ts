// Monthly capacity and Plan per person, shared by the heatmap and the portfolio chart.
import type { Answer } from '../api/client';
import { daysInMonth, isWorkday, monthStart, parseDay } from '../dates';

export type UtilEmployee = Answer<'/api/gantt/utilization', 'get'>[number];
export type Absence = Answer<'/api/absences', 'get'>['absences'][number];

export interface Month {
  y: number;
  m: number;
}
export const monthKey = (x: Month) => `${x.y}-${String(x.m).padStart(2, '0')}`;

export function monthRange(from: Month, count: number): Month[] {
  const out: Month[] = [];
  let { y, m } = from;
  for (let i = 0; i < count; i++) {
    out.push({ y, m });
    m++;
    if (m > 12) {
      m = 1;
      y++;
    }
  }
  return out;
}

// Plan PD per month from the stored monthly rows (the derived Plan lane every view prices).
export function planByMonth(e: UtilEmployee): Map<string, number> {
  const out = new Map<string, number>();
  for (const p of e.projects) {
    for (const a of p.monthly_allocations) {
      if (a.week && a.week !== 0) continue;
      const k = monthKey({ y: a.year, m: a.month });
      out.set(k, (out.get(k) ?? 0) + (a.assignment_pd ?? 0));
    }
  }
  return out;
}

// Absent workdays per month for one person.
export function absentDaysByMonth(absences: Pick<Absence, 'start_date' | 'end_date'>[], includeWeekends: boolean): Map<string, number> {
  const out = new Map<string, number>();
  for (const a of absences) {
    const s = parseDay(a.start_date);
    const e = parseDay(a.end_date);
    for (let d = s; d <= e; d++) {
      if (!isWorkday(d, includeWeekends)) continue;
      const dt = new Date(d * 86400000);
      const k = monthKey({ y: dt.getUTCFullYear(), m: dt.getUTCMonth() + 1 });
      out.set(k, (out.get(k) ?? 0) + 1);
    }
  }
  return out;
}

export function workdaysInMonth(mo: Month, includeWeekends: boolean): number {
  const s = monthStart(mo.y, mo.m);
  const n = daysInMonth(mo.y, mo.m);
  let c = 0;
  for (let d = s; d < s + n; d++) if (isWorkday(d, includeWeekends)) c++;
  return c;
}

// (workdays − absent workdays) × capacity / 100, not below 0; no capacity counts as 100 %.
export function capacityPd(e: { capacity?: number | null }, mo: Month, absent: number, includeWeekends: boolean): number {
  const cap = e.capacity === null || e.capacity === undefined ? 100 : e.capacity;
  return Math.max(0, ((workdaysInMonth(mo, includeWeekends) - absent) * cap) / 100);
}

export type LoadBand = 'none' | 'low' | 'ok' | 'full' | 'over' | 'way-over';
export function loadBand(plan: number, capacity: number): LoadBand {
  if (plan <= 0) return 'none';
  if (capacity <= 0) return 'way-over';
  const r = plan / capacity;
  if (r < 0.5) return 'low';
  if (r < 0.9) return 'ok';
  if (r <= 1.0001) return 'full';
  if (r <= 1.2) return 'over';
  return 'way-over';
}
