// The assistant's routes: the turn's event stream, its sessions, the @-mention search and the
// three answers a waiting turn resumes on.
import { ApiError, detailText } from '../api/client';

export type MentionType = 'project' | 'employee' | 'label' | 'task' | 'epic' | 'milestone';
export interface MentionRef {
  type: MentionType;
  id: number;
  name: string;
}

export interface ChatEvent {
  event: string;
  data: Record<string, unknown>;
}

// Splits a text/event-stream into its events as the bytes arrive: an event ends at an empty line;
// its `event:` line names it and its `data:` lines (joined by line feeds) hold one JSON object.
export class EventStreamParser {
  private buffer = '';
  constructor(private readonly onEvent: (e: ChatEvent) => void) {}

  feed(chunk: string) {
    this.buffer += chunk;
    for (;;) {
      const m = /\r\n\r\n|\n\n|\r\r/.exec(this.buffer);
      if (!m) return;
      const block = this.buffer.slice(0, m.index);
      this.buffer = this.buffer.slice(m.index + m[0].length);
      this.dispatch(block);
    }
  }

  finish() {
    if (this.buffer.trim()) this.dispatch(this.buffer);
    this.buffer = '';
  }

  private dispatch(block: string) {
    let name = 'message';
    const data: string[] = [];
    for (const line of block.split(/\r\n|\n|\r/)) {
      if (!line || line.startsWith(':')) continue;
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
      if (field === 'event') name = value;
      else if (field === 'data') data.push(value);
    }
    if (!data.length) return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(data.join('\n'));
    } catch {
      return;
    }
    this.onEvent({ event: name, data: parsed && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : { value: parsed } });
  }
}

async function json<T>(method: string, url: string, body?: unknown): Promise<T> {
  const res = await fetch(url, {
    method,
    headers: body === undefined ? { Accept: 'application/json' } : { Accept: 'application/json', 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let parsed: unknown = null;
  try {
    parsed = text ? JSON.parse(text) : null;
  } catch {
    parsed = text;
  }
  if (!res.ok) throw new ApiError(res.status, detailText(parsed, res.status), null, parsed);
  return parsed as T;
}

// Sends one message and hands each event of the turn to `onEvent` as it arrives. Resolves when the
// stream ends; an abort through `signal` ends it early (the server then stops the turn).
export async function streamTurn(
  body: { message: string; scenario_id: number; session_id: string; mentions: MentionRef[] },
  signal: AbortSignal,
  onEvent: (e: ChatEvent) => void,
): Promise<void> {
  const res = await fetch('/api/chat', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'text/event-stream' },
    body: JSON.stringify(body),
    signal,
  });
  if (!res.ok || !res.body) {
    const text = await res.text().catch(() => '');
    let parsed: unknown = text;
    try {
      parsed = JSON.parse(text);
    } catch {
      // not JSON: the text itself
    }
    throw new ApiError(res.status, detailText(parsed, res.status), null, parsed);
  }
  const parser = new EventStreamParser(onEvent);
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    parser.feed(decoder.decode(value, { stream: true }));
  }
  parser.feed(decoder.decode());
  parser.finish();
}

export interface SessionRow {
  id: string;
  title: string;
  created_at: string;
  updated_at: string;
  message_count: number;
}
export interface StoredMessage {
  role: 'user' | 'assistant' | 'tool';
  content: string | null;
  tool_calls?: { function: { name: string; arguments: unknown; id?: string; index?: number } }[] | null;
  tool_use_id?: string | null;
}
export interface SessionDetail {
  session_id: string;
  scenario_id: number;
  title: string | null;
  messages: StoredMessage[];
}

export interface MentionGroups {
  projects: { id: number; name: string; color?: string; status?: string }[];
  employees: { id: number; name: string; role?: string | null }[];
  labels: { id: number; name: string; color?: string }[];
  epics: { id: number; name: string; project_id?: number }[];
  milestones: { id: number; name: string; task_type?: string; project_id?: number }[];
  tasks: { id: number; name: string; task_type?: string; project_id?: number }[];
}

const q = (o: Record<string, string | number>) => new URLSearchParams(Object.entries(o).map(([k, v]) => [k, String(v)])).toString();

export const chatApi = {
  sessions: (scenarioId: number) => json<SessionRow[]>('GET', `/api/chat/sessions?${q({ scenario_id: scenarioId, limit: 50 })}`),
  session: (id: string) => json<SessionDetail>('GET', `/api/chat/sessions/${encodeURIComponent(id)}`),
  deleteSession: (id: string) => json<{ ok: boolean; deleted: boolean }>('DELETE', `/api/chat/${encodeURIComponent(id)}`),
  mentions: (scenarioId: number, text: string, signal?: AbortSignal) =>
    fetch(`/api/chat/mentions?${q({ scenario_id: scenarioId, q: text, limit: 6 })}`, { signal }).then(async (r) => {
      if (!r.ok) throw new ApiError(r.status, `The server answered ${r.status}`, null, null);
      return (await r.json()) as MentionGroups;
    }),
  confirm: (confirmId: string, approved: boolean, override?: Record<string, unknown>) =>
    json<{ ok: boolean; error?: string }>('POST', '/api/chat/confirm', { confirm_id: confirmId, approved, ...(override ? { override } : {}) }),
  pick: (pickId: string, chosen: { id: number; name: string } | null) =>
    json<{ ok: boolean; error?: string }>('POST', '/api/chat/pick', chosen ? { pick_id: pickId, chosen_id: chosen.id, chosen_name: chosen.name } : { pick_id: pickId, cancelled: true }),
  clarify: (clarifyId: string, answer: { value: string; label?: string } | null) =>
    json<{ ok: boolean; error?: string }>('POST', '/api/chat/clarify', answer ? { clarify_id: clarifyId, ...answer } : { clarify_id: clarifyId, cancelled: true }),
  warmup: () => json<{ warming: boolean }>('POST', '/api/chat/warmup'),
};
