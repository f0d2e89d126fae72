// A stand-in for the server's chat routes, for journeys of the chat panel alone: each turn runs a
// script the test gives, which sends events on the open stream and waits for the panel's answers
// to confirmations, picks and questions. The page's requests to /api/chat… are sent here.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { Page } from '@playwright/test';

export type Answer = Record<string, unknown>;
export interface TurnIo {
  body: Record<string, unknown>;
  send: (event: string, data: Record<string, unknown>) => void;
  // Resolves with the body the panel posts to /api/chat/{confirm|pick|clarify} for this id.
  answer: (kind: 'confirm' | 'pick' | 'clarify', id: string) => Promise<Answer>;
  // Resolves when the panel closes the stream (Stop).
  closed: Promise<void>;
}
export type TurnScript = (io: TurnIo) => Promise<void>;

interface Waiter {
  resolve: (a: Answer) => void;
}

const readBody = (req: IncomingMessage) =>
  new Promise<Record<string, unknown>>((resolve) => {
    let s = '';
    req.on('data', (d) => (s += String(d)));
    req.on('end', () => resolve(s ? (JSON.parse(s) as Record<string, unknown>) : {}));
  });

export class FakeChat {
  private server: Server;
  private scripts: TurnScript[] = [];
  private waiters = new Map<string, Waiter>();
  readonly turns: Record<string, unknown>[] = [];
  readonly answers: Answer[] = [];
  sessions: { id: string; scenario_id: number; title: string; messages: Record<string, unknown>[] }[] = [];
  mentions: Record<string, unknown> = { projects: [], employees: [], labels: [], epics: [], milestones: [], tasks: [] };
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

  // The next turn runs this script.
  script(s: TurnScript) {
    this.scripts.push(s);
  }

  async attach(page: Page) {
    await page.route(/\/api\/chat(\/(sessions.*|confirm|pick|clarify|mentions.*|warmup|[0-9a-f-]{36}))?(\?.*)?$/, (route) => {
      const u = new URL(route.request().url());
      return route.continue({ url: this.url + u.pathname + u.search });
    });
  }

  private json(res: ServerResponse, body: unknown, status = 200) {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(body));
  }

  private async handle(req: IncomingMessage, res: ServerResponse) {
    const u = new URL(req.url ?? '/', 'http://x');
    const path = u.pathname;
    if (req.method === 'POST' && path === '/api/chat') return this.turn(await readBody(req), req, res);
    if (req.method === 'POST' && path === '/api/chat/warmup') return this.json(res, { warming: false }, 202);
    if (req.method === 'GET' && path === '/api/chat/mentions') return this.json(res, this.mentions);
    if (req.method === 'GET' && path === '/api/chat/sessions')
      return this.json(
        res,
        this.sessions.filter((s) => !u.searchParams.has('scenario_id') || s.scenario_id === Number(u.searchParams.get('scenario_id'))).map((s) => ({ id: s.id, title: s.title, created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z', message_count: s.messages.length })),
      );
    const one = /^\/api\/chat\/sessions\/(.+)$/.exec(path);
    if (req.method === 'GET' && one) {
      const s = this.sessions.find((x) => x.id === decodeURIComponent(one[1]));
      return s ? this.json(res, { session_id: s.id, scenario_id: s.scenario_id, title: s.title, messages: s.messages }) : this.json(res, { detail: 'Session not found' }, 404);
    }
    if (req.method === 'DELETE') {
      const id = decodeURIComponent(path.replace('/api/chat/', ''));
      const before = this.sessions.length;
      this.sessions = this.sessions.filter((s) => s.id !== id);
      return this.json(res, { ok: true, deleted: this.sessions.length < before });
    }
    const kind = /^\/api\/chat\/(confirm|pick|clarify)$/.exec(path)?.[1];
    if (req.method === 'POST' && kind) {
      const body = await readBody(req);
      const id = String(body[`${kind}_id`]);
      const w = this.waiters.get(`${kind}:${id}`);
      if (!w) return this.json(res, { ok: false, error: `Unknown or expired ${kind}_id` });
      this.waiters.delete(`${kind}:${id}`);
      this.answers.push(body);
      w.resolve(body);
      return this.json(res, kind === 'confirm' ? { ok: true, approved: body.approved } : { ok: true });
    }
    this.json(res, { detail: 'Not Found' }, 404);
  }

  private async turn(body: Record<string, unknown>, req: IncomingMessage, res: ServerResponse) {
    this.turns.push(body);
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
    const closed = new Promise<void>((r) => res.on('close', () => r()));
    const send = (event: string, data: Record<string, unknown>) => {
      if (!res.writableEnded) res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
    };
    const script = this.scripts.shift();
    if (!script) send('error', { message: 'No scripted turn' });
    else
      await script({
        body,
        send,
        closed,
        answer: (kind, id) => new Promise<Answer>((resolve) => this.waiters.set(`${kind}:${id}`, { resolve })),
      });
    if (!res.writableEnded) res.end();
    void req;
  }
}
