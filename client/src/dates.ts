// Calendar dates as whole days since 1970-01-01 (UTC), so arithmetic never meets time zones.
export type Day = number;
const MS = 86400000;

export function parseDay(iso: string): Day {
  const y = Number(iso.slice(0, 4));
  const m = Number(iso.slice(5, 7));
  const d = Number(iso.slice(8, 10));
  return Math.round(Date.UTC(y, m - 1, d) / MS);
}

export function fmtDay(day: Day): string {
  return new Date(day * MS).toISOString().slice(0, 10);
}

export function todayDay(): Day {
  const now = new Date();
  return Math.round(Date.UTC(now.getFullYear(), now.getMonth(), now.getDate()) / MS);
}

// 0 = Monday … 6 = Sunday
export function weekday(day: Day): number {
  return (((day + 3) % 7) + 7) % 7;
}

export function ymd(day: Day): { y: number; m: number; d: number } {
  const dt = new Date(day * MS);
  return { y: dt.getUTCFullYear(), m: dt.getUTCMonth() + 1, d: dt.getUTCDate() };
}

export function monthStart(y: number, m: number): Day {
  return Math.round(Date.UTC(y, m - 1, 1) / MS);
}

export function daysInMonth(y: number, m: number): number {
  return new Date(Date.UTC(y, m, 0)).getUTCDate();
}

export function isWorkday(day: Day, includeWeekends: boolean): boolean {
  return includeWeekends || weekday(day) < 5;
}

export function workdaysBetween(a: Day, b: Day, includeWeekends: boolean): number {
  let n = 0;
  for (let d = a; d <= b; d++) if (isWorkday(d, includeWeekends)) n++;
  return n;
}

export function fmtShort(day: Day): string {
  const { y, m, d } = ymd(day);
  return `${d}.${m}.${y}`;
}

// The workday arithmetic of the server's scheduler, so that a bar moved here lands where the
// server would put it.
export function nextWorkday(day: Day, includeWeekends: boolean): Day {
  let d = day + 1;
  while (!isWorkday(d, includeWeekends)) d++;
  return d;
}

export function prevWorkday(day: Day, includeWeekends: boolean): Day {
  let d = day - 1;
  while (!isWorkday(d, includeWeekends)) d--;
  return d;
}

export function rollToWorkday(day: Day, includeWeekends: boolean): Day {
  return isWorkday(day, includeWeekends) ? day : nextWorkday(day, includeWeekends);
}

// The n-th workday counting `from` itself as the first when it is a workday.
export function advanceWorkdays(from: Day, n: number, includeWeekends: boolean): Day {
  let d = rollToWorkday(from, includeWeekends);
  for (let i = 1; i < n; i++) d = nextWorkday(d, includeWeekends);
  return d;
}

// A task moved to a new start keeps its number of workdays; one lying wholly on days off keeps
// its calendar span.
export function moveKeepingWorkdays(start: Day, end: Day, newStart: Day, includeWeekends: boolean): { start: Day; end: Day } {
  const n = workdaysBetween(start, end, includeWeekends);
  const s = rollToWorkday(newStart, includeWeekends);
  if (n === 0) return { start: s, end: s + (end - start) };
  return { start: s, end: advanceWorkdays(s, n, includeWeekends) };
}

// How dates are shown, from the `date_format` setting; date inputs follow the browser's locale.
export type DateFormat = 'YYYY-MM-DD' | 'DD.MM.YYYY' | 'DD/MM/YYYY' | 'MM/DD/YYYY';
let displayFormat: DateFormat = 'YYYY-MM-DD';

export function setDateFormat(f: unknown) {
  if (f === 'DD.MM.YYYY' || f === 'DD/MM/YYYY' || f === 'MM/DD/YYYY' || f === 'YYYY-MM-DD') displayFormat = f;
}

// A date (an ISO text or a day number) in the chosen format; anything else is returned as is.
export function fmtDate(d: string | Day | null | undefined): string {
  if (d === null || d === undefined || d === '') return '';
  const iso = typeof d === 'number' ? fmtDay(d) : d.slice(0, 10);
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso);
  if (!m) return String(d);
  const [, y, mo, da] = m;
  if (displayFormat === 'DD.MM.YYYY') return `${da}.${mo}.${y}`;
  if (displayFormat === 'DD/MM/YYYY') return `${da}/${mo}/${y}`;
  if (displayFormat === 'MM/DD/YYYY') return `${mo}/${da}/${y}`;
  return iso;
}
