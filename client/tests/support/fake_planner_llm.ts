// A scripted local model for browser journeys: a loopback HTTP server speaking the Ollama wire the
// server's client uses (POST /api/chat answered as line-delimited JSON, /api/show, /api/tags).
// Each /api/chat takes the next scripted answer; an answer may be held until released, so a
// journey can watch the progress state and cancel it. Every chat request body is recorded.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';

export interface ScriptedAnswer {
  text: string;
  doneReason?: string;
  // When set, the answer waits until release() is called (or the client goes away).
  hold?: boolean;
}

export class FakePlannerLlm {
  readonly requests: any[] = [];
  private queue: ScriptedAnswer[] = [];
  private waiting: (() => void)[] = [];
  private server: Server | null = null;
  url = '';

  async start(): Promise<this> {
    this.server = createServer((req, res) => void this.handle(req, res));
    await new Promise<void>((resolve) => this.server!.listen(0, '127.0.0.1', () => resolve()));
    const addr = this.server.address();
    this.url = `http://127.0.0.1:${typeof addr === 'object' && addr ? addr.port : 0}`;
    return this;
  }

  answer(a: ScriptedAnswer) {
    this.queue.push(a);
  }

  release() {
    for (const w of this.waiting.splice(0)) w();
  }

  async stop() {
    this.release();
    await new Promise<void>((resolve) => (this.server ? this.server.close(() => resolve()) : resolve()));
  }

  private async handle(req: IncomingMessage, res: ServerResponse) {
    let body = '';
    for await (const chunk of req) body += chunk;
    if (req.url === '/api/show') return json(res, { capabilities: ['completion'], model_info: {} });
    if (req.url === '/api/tags') return json(res, { models: [{ name: 'planner-fake' }] });
    if (req.url !== '/api/chat' || req.method !== 'POST') return json(res, { error: 'not found' }, 404);
    this.requests.push(JSON.parse(body));
    const a = this.queue.shift() ?? { text: 'No answer was scripted.' };
    if (a.hold) {
      await new Promise<void>((resolve) => {
        this.waiting.push(resolve);
        res.on('close', resolve);
      });
      if (res.destroyed || res.writableEnded) return;
    }
    res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
    const half = Math.floor(a.text.length / 2);
    for (const piece of [a.text.slice(0, half), a.text.slice(half)])
      res.write(JSON.stringify({ message: { role: 'assistant', content: piece }, done: false }) + '\n');
    res.end(JSON.stringify({ done: true, done_reason: a.doneReason ?? 'stop', prompt_eval_count: 900, eval_count: 400 }) + '\n');
  }
}

function json(res: ServerResponse, body: unknown, status = 200) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(body));
}
