// What the chat panel shows of a conversation: turns of items built from the live events of a turn,
// or rebuilt from the stored messages of a session. Plain data, so both paths give the same items.
import { chartForTool, CHART_TOOLS, type ChartData } from '../charts';
import type { ChatEvent, StoredMessage } from './api';
import type { SlashResult } from '../views/statusReport';

export type Obj = Record<string, unknown>;

export type StepStatus = 'running' | 'ok' | 'error' | 'declined' | 'cancelled';
export interface Step {
  kind: 'step';
  name: string;
  args: unknown;
  status: StepStatus;
  result?: Obj;
  callId?: string;
}
export type CardState = 'open' | 'sending' | 'approved' | 'denied' | 'timed_out' | 'chosen' | 'cancelled' | 'answered' | 'closed';
export interface ConfirmCard {
  kind: 'confirm';
  id: string;
  tool: string;
  args: unknown;
  preview: Obj;
  state: CardState;
  error?: string;
}
export interface PickCard {
  kind: 'pick';
  id: string;
  tool: string;
  argument: string;
  query: string;
  candidates: { id: number; name: string; meta?: string | null }[];
  state: CardState;
  chosen?: string;
  error?: string;
}
export interface ClarifyCard {
  kind: 'clarify';
  id: string;
  mode: 'choice' | 'text';
  question: string;
  options: { label: string; value: string; hint?: string }[];
  placeholder: string;
  state: CardState;
  answer?: string;
  error?: string;
}
export type Item =
  | { kind: 'text'; text: string }
  | Step
  | ConfirmCard
  | PickCard
  | ClarifyCard
  | { kind: 'notice'; tone: 'info' | 'error'; text: string };

export interface Turn {
  user: string;
  items: Item[];
  // Charts of the chart-producing tools in call order: the answer's [CHART] lines take them in turn.
  charts: ChartData[];
  live: boolean;
  checking?: boolean;
  stopped?: boolean;
  mutated?: boolean;
  undoSummary?: string | null;
  // The answer of a slash command typed in this turn (no model took part).
  slash?: SlashResult;
}

const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);
const str = (v: unknown) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));

// The user's message without the reference line the server puts in front of mentions.
export function userText(stored: string): string {
  return stored.startsWith('[refs] ') ? stored.slice(stored.indexOf('\n') + 1) : stored;
}

export function newTurn(user: string, live: boolean): Turn {
  return { user, items: [], charts: [], live };
}

function parseArgs(a: unknown): unknown {
  if (typeof a !== 'string') return a ?? {};
  if (!a.trim()) return {};
  try {
    return JSON.parse(a);
  } catch {
    return a;
  }
}

function statusOf(result: Obj, declined: boolean): StepStatus {
  if (declined || result.declined === true) return 'declined';
  if (result.cancelled === true) return 'cancelled';
  if (result.error !== undefined && result.error !== null && result.success !== true) return 'error';
  return 'ok';
}

function addText(t: Turn, piece: string) {
  const last = t.items[t.items.length - 1];
  if (last?.kind === 'text') last.text += piece;
  else t.items.push({ kind: 'text', text: piece });
}

// The step a result belongs to: the one with its call id, else the oldest of that name still running.
function openStep(t: Turn, name: string, callId?: string): Step | undefined {
  const steps = t.items.filter((i): i is Step => i.kind === 'step');
  if (callId) {
    const byId = steps.find((s) => s.callId === callId);
    if (byId) return byId;
  }
  return steps.find((s) => s.status === 'running' && (!name || s.name === name));
}

function finishStep(t: Turn, step: Step | undefined, name: string, result: Obj, declined: boolean) {
  const s = step ?? { kind: 'step' as const, name, args: {}, status: 'running' as StepStatus };
  if (!step) t.items.push(s);
  s.result = result;
  s.status = statusOf(result, declined);
  if (s.status === 'ok' && CHART_TOOLS.has(s.name)) {
    const chart = chartForTool(s.name, 'data' in result ? result.data : result);
    if (chart) t.charts.push(chart);
  }
}

function card<K extends Item['kind']>(t: Turn, kind: K, id: unknown): Extract<Item, { kind: K }> | undefined {
  return t.items.find((i) => i.kind === kind && 'id' in i && i.id === id) as Extract<Item, { kind: K }> | undefined;
}

// Applies one event of the live turn. Returns the `done` event's data when the turn ended.
export function applyEvent(t: Turn, e: ChatEvent): void {
  const d = e.data;
  switch (e.event) {
    case 'message':
      addText(t, str(d.content));
      break;
    case 'tool_call': {
      const name = str(d.name);
      // After a pick the same call runs again with rewritten arguments: it stays one step.
      const waiting = [...t.items].reverse().find((i): i is Step => i.kind === 'step' && i.status === 'running' && i.name === name);
      if (waiting) waiting.args = parseArgs(d.arguments);
      else t.items.push({ kind: 'step', name, args: parseArgs(d.arguments), status: 'running' });
      break;
    }
    case 'tool_result': {
      const name = str(d.name);
      const result = isObj(d.result) ? d.result : { value: d.result };
      finishStep(t, openStep(t, name), name, result, d.declined === true);
      break;
    }
    case 'tool_error':
      t.items.push({ kind: 'notice', tone: 'error', text: str(d.error) });
      break;
    case 'confirm_request':
      t.items.push({ kind: 'confirm', id: str(d.confirm_id), tool: str(d.tool_name), args: parseArgs(d.arguments), preview: isObj(d.preview) ? d.preview : {}, state: 'open' });
      break;
    case 'confirm_resolved': {
      const c = card(t, 'confirm', d.confirm_id);
      if (c) c.state = d.timed_out === true ? 'timed_out' : d.approved === true ? 'approved' : 'denied';
      break;
    }
    case 'pick_request':
      t.items.push({
        kind: 'pick',
        id: str(d.pick_id),
        tool: str(d.tool_name),
        argument: str(d.argument_name),
        query: str(d.user_query),
        candidates: Array.isArray(d.candidates) ? (d.candidates.filter(isObj) as PickCard['candidates']) : [],
        state: 'open',
      });
      break;
    case 'pick_resolved': {
      const c = card(t, 'pick', d.pick_id);
      if (c) {
        const ok = d.cancelled !== true && d.chosen_id !== null && d.chosen_id !== undefined;
        c.state = ok ? 'chosen' : 'cancelled';
        if (ok) c.chosen = str(d.chosen_name) || c.candidates.find((x) => x.id === d.chosen_id)?.name || `#${str(d.chosen_id)}`;
      }
      break;
    }
    case 'clarify_request':
      t.items.push({
        kind: 'clarify',
        id: str(d.clarify_id),
        mode: d.kind === 'text' ? 'text' : 'choice',
        question: str(d.question),
        options: Array.isArray(d.options) ? (d.options.filter(isObj).map((o) => ({ label: str(o.label ?? o.value), value: str(o.value ?? o.label), hint: o.hint ? str(o.hint) : undefined })) as ClarifyCard['options']) : [],
        placeholder: str(d.placeholder),
        state: 'open',
      });
      break;
    case 'clarify_resolved': {
      const c = card(t, 'clarify', d.clarify_id);
      if (c) {
        c.state = d.cancelled === true || d.timed_out === true ? 'cancelled' : 'answered';
        c.answer = str(d.label) || str(d.value);
      }
      break;
    }
    case 'notice':
      t.items.push({ kind: 'notice', tone: 'info', text: str(d.message) || str(d.code) });
      break;
    case 'error':
      t.items.push({ kind: 'notice', tone: 'error', text: str(d.message) || 'The assistant stopped with an error.' });
      break;
    case 'revision': {
      const texts = t.items.filter((i): i is { kind: 'text'; text: string } => i.kind === 'text');
      if (texts.length) texts[texts.length - 1].text = str(d.content);
      else t.items.push({ kind: 'text', text: str(d.content) });
      break;
    }
    case 'critique_start':
      t.checking = true;
      break;
    case 'critique_done':
      t.checking = false;
      break;
    case 'done':
      t.live = false;
      t.checking = false;
      t.mutated = d.had_mutations === true;
      closeOpenCards(t);
      break;
    default:
      // llm_request and events this client does not know: nothing to show.
      break;
  }
}

export function closeOpenCards(t: Turn) {
  for (const i of t.items) {
    if ((i.kind === 'confirm' || i.kind === 'pick' || i.kind === 'clarify') && (i.state === 'open' || i.state === 'sending')) i.state = 'closed';
    if (i.kind === 'step' && i.status === 'running') i.status = 'cancelled';
  }
}

// The turns of a stored session. Waits are not stored: an answered question shows as its step.
export function turnsFromMessages(messages: StoredMessage[]): Turn[] {
  const turns: Turn[] = [];
  let t: Turn | null = null;
  const current = () => (t ??= (turns.push(newTurn('', false)), turns[turns.length - 1]));
  for (const m of messages) {
    if (m.role === 'user') {
      t = newTurn(userText(m.content ?? ''), false);
      turns.push(t);
    } else if (m.role === 'assistant') {
      const turn = current();
      if (m.content) addText(turn, m.content);
      for (const c of m.tool_calls ?? []) {
        const f = c.function ?? ({} as (typeof c)['function']);
        turn.items.push({ kind: 'step', name: str(f.name), args: parseArgs(f.arguments), status: 'running', callId: f.id });
      }
    } else if (m.role === 'tool') {
      const turn = current();
      let result: Obj;
      try {
        const p: unknown = JSON.parse(m.content ?? '');
        result = isObj(p) ? p : { value: p };
      } catch {
        result = { value: m.content };
      }
      const step = openStep(turn, '', m.tool_use_id ?? undefined);
      finishStep(turn, step, step?.name ?? 'tool', result, false);
    }
  }
  for (const x of turns) for (const i of x.items) if (i.kind === 'step' && i.status === 'running') i.status = 'cancelled';
  return turns;
}

// A call's arguments in one short line: key=value pairs, long values cut.
export function shortArgs(args: unknown, max = 90): string {
  if (!isObj(args)) return typeof args === 'string' ? args.slice(0, max) : '';
  const parts = Object.entries(args)
    .filter(([, v]) => v !== null && v !== undefined)
    .map(([k, v]) => `${k}=${typeof v === 'string' ? v : JSON.stringify(v)}`);
  const s = parts.join(', ');
  return s.length > max ? `${s.slice(0, max - 1)}…` : s;
}

// A result envelope in a few words: the error, or what came back.
export function resultSummary(step: Step): string {
  const r = step.result;
  if (!r) return step.status === 'running' ? 'running…' : step.status === 'cancelled' ? 'not finished' : '';
  if (step.status === 'declined') return 'declined';
  if (step.status === 'cancelled') return str(r.error) || 'cancelled';
  if (step.status === 'error') return str(r.error);
  const data = 'data' in r ? r.data : r;
  if (isObj(r.diff) && Array.isArray(r.diff.changes)) {
    const fields = r.diff.changes.filter(isObj).map((c) => str(c.field));
    if (fields.length) return `changed ${fields.join(', ')}`;
  }
  if (isObj(data)) {
    if (typeof data.summary === 'string') return data.summary.length > 100 ? `${data.summary.slice(0, 99)}…` : data.summary;
    if (Array.isArray(data.items)) return `${data.items.length}${typeof data.total === 'number' ? ` of ${data.total}` : ''} items`;
    if ('value' in data && Object.keys(data).length <= 2) return `answer: ${str(data.label ?? data.value)}`;
  }
  if (Array.isArray(data)) return `${data.length} items`;
  if (isObj(r) && 'value' in r) return `answer: ${str(r.label ?? r.value)}`;
  return 'done';
}
