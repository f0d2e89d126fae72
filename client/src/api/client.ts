// A small typed layer over fetch. Paths, bodies and answers come from the server's generated API
// description, so a changed route shape fails the type check.
import type { paths } from './generated/schema';

export type Paths = paths;
export type Method = 'get' | 'post' | 'put' | 'patch' | 'delete';
export type Op<P extends keyof Paths, M extends Method> = M extends keyof Paths[P] ? NonNullable<Paths[P][M]> : never;
export type PathsWith<M extends Method> = { [P in keyof Paths]: Paths[P] extends Record<M, object> ? P : never }[keyof Paths];

type JsonOf<R> = R extends { content: { 'application/json': infer T } } ? T : unknown;
type Success<O> = O extends { responses: infer R }
  ? 200 extends keyof R
    ? JsonOf<R[200]>
    : 201 extends keyof R
      ? JsonOf<R[201]>
      : unknown
  : unknown;
type BodyOf<O> = O extends { requestBody: { content: { 'application/json': infer B } } }
  ? B
  : O extends { requestBody?: { content: { 'application/json': infer B } } }
    ? B
    : undefined;
type QueryOf<O> = O extends { parameters: { query?: infer Q } } ? Q : undefined;
type PathParamsOf<O> = O extends { parameters: { path: infer A } } ? A : undefined;

export type Answer<P extends keyof Paths, M extends Method> = Success<Op<P, M>>;
export type Body<P extends keyof Paths, M extends Method> = BodyOf<Op<P, M>>;
export type Schemas = import('./generated/schema').components['schemas'];

export interface Options<O> {
  path?: PathParamsOf<O>;
  query?: QueryOf<O>;
  body?: BodyOf<O>;
}

// An answer other than 2xx, carrying the server's own words.
export class ApiError extends Error {
  constructor(
    readonly status: number,
    message: string,
    readonly code: string | null,
    readonly body: unknown,
  ) {
    super(message);
  }
}

// The server says what went wrong in `detail`: a sentence, a list of validation problems, or an
// object with a `message`. The undo routes add `error`, a few routes `code`.
export function detailText(body: unknown, status: number): string {
  if (body && typeof body === 'object') {
    const b = body as Record<string, unknown>;
    const d = b.detail;
    if (typeof d === 'string') return d;
    if (Array.isArray(d)) {
      return d
        .map((p) => {
          if (p && typeof p === 'object') {
            const q = p as Record<string, unknown>;
            const loc = Array.isArray(q.loc) ? q.loc.filter((x) => x !== 'body').join('.') : '';
            const msg = typeof q.msg === 'string' ? q.msg : JSON.stringify(p);
            return loc ? `${loc}: ${msg}` : msg;
          }
          return String(p);
        })
        .join('; ');
    }
    if (d && typeof d === 'object') {
      const o = d as Record<string, unknown>;
      if (typeof o.message === 'string') return o.message;
      if (typeof o.detail === 'string') return o.detail;
    }
    if (typeof b.message === 'string') return b.message;
  }
  return `The server answered ${status}`;
}

const sleep = (ms: number) => new Promise<void>((r) => window.setTimeout(r, ms));

// Busy (503 with Retry-After) is the single writer lock being held a little too long: try again a
// few times before showing it to the user.
const BUSY_RETRIES = 4;

let writeListener: (() => void) | null = null;
// Called after every successful write, so the shell can refresh the undo state.
export function onWrite(fn: () => void) {
  writeListener = fn;
}

export function buildUrl(template: string, pathParams?: object, query?: object): string {
  let url = template.replace(/\{(\w+)(?::\w+)?\}/g, (_, name: string) => {
    const v = (pathParams as Record<string, unknown> | undefined)?.[name];
    if (v === undefined || v === null) throw new Error(`missing path parameter ${name}`);
    return encodeURIComponent(String(v));
  });
  if (query) {
    const qs = new URLSearchParams();
    for (const [k, v] of Object.entries(query)) {
      if (v === undefined || v === null || v === '') continue;
      qs.set(k, String(v));
    }
    const s = qs.toString();
    if (s) url += `?${s}`;
  }
  return url;
}

export async function request<P extends keyof Paths, M extends Method>(
  method: M,
  path: P,
  opts: Options<Op<P, M>> = {},
): Promise<Answer<P, M>> {
  const url = buildUrl(path as string, opts.path as object | undefined, opts.query as object | undefined);
  const init: RequestInit = { method: method.toUpperCase(), headers: { Accept: 'application/json' } };
  if (opts.body !== undefined) {
    init.body = JSON.stringify(opts.body);
    (init.headers as Record<string, string>)['Content-Type'] = 'application/json';
  }
  for (let attempt = 0; ; attempt++) {
    const res = await fetch(url, init);
    if (res.status === 503 && attempt < BUSY_RETRIES) {
      const after = Number(res.headers.get('Retry-After') ?? '1');
      await sleep(Math.min(Math.max(after, 0.2), 3) * 1000 * (attempt + 1) * 0.5);
      continue;
    }
    const text = await res.text();
    let body: unknown = null;
    if (text) {
      try {
        body = JSON.parse(text);
      } catch {
        body = text;
      }
    }
    if (!res.ok) {
      const code =
        body && typeof body === 'object'
          ? (((body as Record<string, unknown>).code ?? (body as Record<string, unknown>).error) as string | undefined) ?? null
          : null;
      throw new ApiError(res.status, detailText(body, res.status), code, body);
    }
    if (method !== 'get' && writeListener) writeListener();
    return body as Answer<P, M>;
  }
}

export const api = {
  get: <P extends PathsWith<'get'>>(path: P, opts?: Options<Op<P, 'get'>>) => request('get', path, opts),
  post: <P extends PathsWith<'post'>>(path: P, opts?: Options<Op<P, 'post'>>) => request('post', path, opts),
  put: <P extends PathsWith<'put'>>(path: P, opts?: Options<Op<P, 'put'>>) => request('put', path, opts),
  patch: <P extends PathsWith<'patch'>>(path: P, opts?: Options<Op<P, 'patch'>>) => request('patch', path, opts),
  del: <P extends PathsWith<'delete'>>(path: P, opts?: Options<Op<P, 'delete'>>) => request('delete', path, opts),
};
