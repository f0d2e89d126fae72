// A scripted language model for browser journeys, speaking Ollama's wire: GET /api/tags lists one
// model, POST /api/show reports its capabilities, and POST /api/chat streams the next scripted
// reply as NDJSON chunks (text pieces, then tool calls, then the done chunk). The server under test
// is pointed at it through its settings routes (`useWith`).
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { Api } from './fixtures';

export interface ScriptedCall {
  name: string;
  arguments: Record<string, unknown>;
}
export interface Reply {
  // Streamed one chunk each, in order.
  text?: string[];
  tool_calls?: ScriptedCall[];
  // Awaited after the first text piece: lets a journey see a reply that is still arriving.
  hold?: Promise<void>;
  done_reason?: string;
}
// A reply may be made from the request, e.g. to answer with an id from the last tool result.
export type Script = Reply | ((request: ChatRequest) => Reply);

export interface ChatRequest {
  model: string;
  messages: { role: string; content: string; tool_calls?: unknown[] }[];
  tools?: { function: { name: string } }[];
  stream?: boolean;
}

export const MODEL = 'fake-model';

const readBody = (req: IncomingMessage) =>
  new Promise<string>((resolve) => {
    let s = '';
    req.on('data', (d) => (s += String(d)));
    req.on('end', () => resolve(s));
  });

export class FakeLlm {
  private server: Server;
  private queue: Script[] = [];
  // Every streamed chat request, in order (warm-ups left out).
  readonly requests: ChatRequest[] = [];
  url = '';

  constructor() {
    this.server = createServer((req, res) => void this.handle(req, res));
  }

  async start(): Promise<this> {
    await new Promise<void>((r) => this.server.listen(0, '127.0.0.1', r));
    const a = this.server.address();
    this.url = `http://127.0.0.1:${typeof a === 'object' && a ? a.port : 0}`;
    return this;
  }

  stop(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((r) => this.server.close(() => r()));
  }

  // The next LLM calls answer with these replies, one each.
  reply(...scripts: Script[]) {
    this.queue.push(...scripts);
  }

  pending(): number {
    return this.queue.length;
  }

  // Points the server at this model as its Ollama provider.
  async useWith(api: Api) {
    for (const [key, value] of [
      ['llm_provider', 'ollama'],
      ['llm_base_url', this.url],
      ['llm_model', MODEL],
    ])
      await api.put('/api/settings/{key}', { path: { key }, body: { value } });
  }

  // The result the server sent back for the latest call of a tool, parsed.
  lastToolResult(): Record<string, unknown> | null {
    const last = this.requests[this.requests.length - 1];
    const m = [...(last?.messages ?? [])].reverse().find((x) => x.role === 'tool' || (x.role === 'user' && x.content.startsWith('Tool result')));
    if (!m) return null;
    const text = m.role === 'tool' ? m.content : m.content.slice(m.content.indexOf('\n') + 1);
    try {
      return JSON.parse(text) as Record<string, unknown>;
    } catch {
      return null;
    }
  }

  private json(res: ServerResponse, body: unknown, status = 200) {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(body));
  }

  private async handle(req: IncomingMessage, res: ServerResponse) {
    const path = new URL(req.url ?? '/', 'http://x').pathname;
    const raw = await readBody(req);
    if (req.method === 'GET' && path === '/api/tags') return this.json(res, { models: [{ name: MODEL, model: MODEL }] });
    if (req.method === 'POST' && path === '/api/show')
      return this.json(res, { capabilities: ['completion', 'tools'], model_info: { 'general.architecture': 'fake', 'fake.context_length': 32768 } });
    if (req.method !== 'POST' || path !== '/api/chat') return this.json(res, { error: 'not found' }, 404);
    const body = JSON.parse(raw || '{}') as ChatRequest;
    if (body.stream === false) return this.json(res, { model: MODEL, message: { role: 'assistant', content: '' }, done: true, done_reason: 'load' });
    this.requests.push(body);
    const next = this.queue.shift();
    const reply: Reply = !next ? { text: ['(no scripted reply)'] } : typeof next === 'function' ? next(body) : next;
    res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
    const line = (o: unknown) => new Promise<void>((r) => res.write(`${JSON.stringify(o)}\n`, () => r()));
    const pieces = reply.text ?? [];
    for (let i = 0; i < pieces.length; i++) {
      await line({ model: MODEL, message: { role: 'assistant', content: pieces[i] }, done: false });
      if (i === 0 && reply.hold) await reply.hold;
    }
    if (reply.tool_calls?.length)
      await line({ model: MODEL, message: { role: 'assistant', content: '', tool_calls: reply.tool_calls.map((c) => ({ function: { name: c.name, arguments: c.arguments } })) }, done: false });
    await line({ model: MODEL, message: { role: 'assistant', content: '' }, done: true, done_reason: reply.done_reason ?? 'stop', prompt_eval_count: 10, eval_count: 5 });
    res.end();
  }
}
