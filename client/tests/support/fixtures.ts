// Test fixtures: a server per worker, and a small JSON client for arranging data and checking
// what the server stored.
import { test as base, expect } from '@playwright/test';
import { startServer, type RunningServer } from './server';

export class Api {
  constructor(readonly base: string) {}
  async call<T = any>(method: string, path: string, body?: unknown): Promise<T> {
    const r = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await r.text();
    if (!r.ok) throw new Error(`${method} ${path} → ${r.status}: ${text}`);
    return text ? JSON.parse(text) : (null as T);
  }
  get = <T = any>(p: string) => this.call<T>('GET', p);
  post = <T = any>(p: string, b?: unknown) => this.call<T>('POST', p, b ?? {});
  put = <T = any>(p: string, b?: unknown) => this.call<T>('PUT', p, b ?? {});
  del = <T = any>(p: string) => this.call<T>('DELETE', p);
}

export const test = base.extend<{ api: Api }, { server: RunningServer }>({
  server: [
    async ({}, use) => {
      const s = await startServer();
      // The journeys start past the welcome wizard of a new installation; its own test starts a
      // server of its own.
      await fetch(`${s.url}/api/onboarding/complete`, { method: 'POST' });
      await use(s);
      await s.stop();
    },
    { scope: 'worker', timeout: 60000 },
  ],
  baseURL: async ({ server }, use) => use(server.url),
  api: async ({ server }, use) => use(new Api(server.url)),
});

export { expect };

let seq = 0;
export const unique = (prefix: string) => `${prefix} ${process.pid}-${Date.now() % 100000}-${++seq}`;
