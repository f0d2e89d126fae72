// The server's refusals in the user's terms: which field a problem belongs to, and a sentence
// without field codes, validation prefixes or ISO dates.
import { ApiError } from './api/client';
import { fmtDate } from './dates';

function numOrNull(s: string): number | null {
  const t = s.trim();
  if (!t) return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

// Field codes as the forms call them.
const FIELD_WORDS: Record<string, string> = {
  start_date: 'start',
  end_date: 'end',
  estimated_pd: 'estimate',
  project_id: 'project',
  epic_id: 'epic',
  parent_id: 'parent task',
  employee_id: 'person',
  task_id: 'task',
  scenario_id: 'scenario',
  allocation: 'allocation',
  capacity: 'capacity',
  daily_rate: 'daily rate',
  interval_hours: 'interval',
  dependencies: 'predecessors',
};

const isoDate = /\b(\d{4})-(\d{2})-(\d{2})\b/g;

// A date in a message, in the format the user chose for dates.
export function localDate(iso: string): string {
  return fmtDate(iso);
}

const GENERIC: Array<[RegExp, string]> = [
  [/^field required$/i, 'This is required.'],
  [/^string should have at least 1 character/i, 'This cannot be empty.'],
  [/^input should be a valid (number|integer|float)/i, 'Enter a number.'],
  [/^input should be a valid date/i, 'Enter a date.'],
  [/^input should be greater than or equal to (.+)$/i, 'Enter $1 or more.'],
  [/^input should be less than or equal to (.+)$/i, 'Enter $1 or less.'],
];

export function humanize(text: string): string {
  let t = text.trim().replace(/^value error,\s*/i, '');
  for (const [re, out] of GENERIC) if (re.test(t)) return t.replace(re, out);
  // The date rule's long form speaks to an assistant; the user needs its first sentence.
  t = t.replace(/\bend_date \(([^)]*)\) is before start_date \(([^)]*)\)\..*$/s, 'The end ($1) is before the start ($2).');
  t = t
    .split(/(?<=\.)\s+/)
    .filter((s) => !/\bask the user\b/i.test(s))
    .join(' ');
  for (const [code, word] of Object.entries(FIELD_WORDS)) t = t.replace(new RegExp(`\\b${code}\\b`, 'g'), word);
  t = t.replace(isoDate, (m) => localDate(m));
  return t ? t[0].toUpperCase() + t.slice(1) : text;
}

// A problem the form itself found in one field before sending anything.
export class FieldProblem extends Error {
  constructor(
    readonly field: string,
    message: string,
  ) {
    super(message);
  }
}

// A sentence that starts with one of the form's field codes is about that field.
function leadingField(msg: string, known: Set<string>): string | undefined {
  const t = msg.trim().replace(/^value error,\s*/i, '');
  // "Scenario name already in use" and the like belong beside the form's name field.
  if (known.has('name') && /^(scenario|project|epic|task|label|template|snapshot|filter) name\b/i.test(t)) return 'name';
  return [...known].find((n) => new RegExp(`^${n}\\b`).test(t));
}

// Text in a number field is refused here, beside the field, instead of being dropped.
export function numberOrThrow(s: string, field: string): number | null {
  if (!s.trim()) return null;
  const n = numOrNull(s.replace(',', '.'));
  if (n === null) throw new FieldProblem(field, 'Enter a number.');
  return n;
}

export interface Problems {
  // Field name (as the form's input is named) → what is wrong with it.
  fields: Record<string, string>;
  // What belongs to no one field.
  form: string | null;
}

// Sorts a failed write's problems onto the fields of the form that sent it; a problem of a field
// the form does not show stays at the form level.
export function problemsOf(e: unknown, fieldNames: readonly string[] = []): Problems {
  const known = new Set(fieldNames);
  const fields: Record<string, string> = {};
  const rest: string[] = [];
  if (e instanceof FieldProblem) {
    if (known.has(e.field)) fields[e.field] = e.message;
    else rest.push(e.message);
  } else if (e instanceof ApiError) {
    const detail = (e.body as { detail?: unknown } | null)?.detail;
    if (Array.isArray(detail)) {
      for (const p of detail) {
        const q = (p ?? {}) as { loc?: unknown[]; msg?: unknown };
        const loc = Array.isArray(q.loc) ? q.loc.filter((x) => x !== 'body' && x !== 'query') : [];
        const name = typeof loc[loc.length - 1] === 'string' ? (loc[loc.length - 1] as string) : '';
        const raw = typeof q.msg === 'string' ? q.msg : String(p);
        const msg = humanize(raw);
        const named = name && known.has(name) ? name : leadingField(raw, known);
        if (named) fields[named] = fields[named] ? `${fields[named]} ${msg}` : msg;
        else rest.push(name ? `${FIELD_WORDS[name] ?? name.replace(/_/g, ' ')}: ${msg}` : msg);
      }
    } else {
      // A sentence naming one of the form's fields first belongs beside that field.
      const msg = e.message;
      const named = leadingField(msg, known);
      if (named) fields[named] = humanize(msg);
      else rest.push(humanize(msg));
    }
  } else rest.push(e instanceof Error ? e.message : String(e));
  return { fields, form: rest.length ? rest.join(' ') : null };
}

export function errorText(e: unknown): string {
  const p = problemsOf(e);
  return [...Object.values(p.fields), p.form].filter(Boolean).join(' ');
}
