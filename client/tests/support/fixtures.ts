// Test fixtures: a server per worker, and a small JSON client for arranging data and checking
// what the server stored.
import { test as base, expect } from '@playwright/test';
import { startServer, type RunningServer } from './server';
import { buildUrl, type Answer, type Method, type Op, type Options, type Paths, type PathsWith } from '../../src/api/client';

// Calls the server with the paths, bodies and answers of its generated API description, so a
// test that arranges data with a wrong shape fails the type check.
export class Api {
  constructor(readonly base: string) {}
  async request<P extends keyof Paths, M extends Method>(method: M, path: P, opts: Options<Op<P, M>> = {}): Promise<Answer<P, M>> {
    const url = this.base + buildUrl(path as string, opts.path as object | undefined, opts.query as object | undefined);
    const body = opts.body === undefined && method !== 'get' ? {} : opts.body;
    const r = await fetch(url, {
      method: method.toUpperCase(),
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await r.text();
    if (!r.ok) throw new Error(`${method.toUpperCase()} ${url} → ${r.status}: ${text}`);
    return (text ? JSON.parse(text) : null) as Answer<P, M>;
  }
  get = <P extends PathsWith<'get'>>(path: P, opts?: Options<Op<P, 'get'>>) => this.request('get', path, opts);
  post = <P extends PathsWith<'post'>>(path: P, opts?: Options<Op<P, 'post'>>) => this.request('post', path, opts);
  put = <P extends PathsWith<'put'>>(path: P, opts?: Options<Op<P, 'put'>>) => this.request('put', path, opts);
  del = <P extends PathsWith<'delete'>>(path: P, opts?: Options<Op<P, 'delete'>>) => this.request('delete', path, opts);
}

export const test = base.extend<{ api: Api }, { server: RunningServer }>({
  server: [
    async ({}, use) => {
      const s = await startServer();
      // The journeys start past the welcome wizard of a new installation; its own test starts a
      // server of its own.
      await new Api(s.url).post('/api/onboarding/complete');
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
