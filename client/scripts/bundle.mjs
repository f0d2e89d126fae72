// Bundles the client into the static directory the server serves (static/app/).
import { build } from 'esbuild';
import { mkdirSync, rmSync, statSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const outdir = process.env.QUORVIN_CLIENT_OUT ? resolve(process.env.QUORVIN_CLIENT_OUT) : resolve(root, '..', 'static', 'app');

rmSync(outdir, { recursive: true, force: true });
mkdirSync(outdir, { recursive: true });
await build({
  entryPoints: { app: join(root, 'src', 'main.tsx') },
  outdir,
  bundle: true,
  // Rarely needed parts (the Markdown renderer, the CSV parser of the import) are loaded on first
  // use as chunks of their own.
  splitting: true,
  chunkNames: 'chunks/[name]-[hash]',
  minify: true,
  sourcemap: 'linked',
  format: 'esm',
  target: ['chrome110', 'firefox110', 'safari16'],
  jsx: 'automatic',
  jsxImportSource: 'preact',
  legalComments: 'none',
  logLevel: 'warning',
});
let total = 0;
let gz = 0;
for (const f of ['app.js', 'app.css']) {
  const p = join(outdir, f);
  try {
    statSync(p);
  } catch {
    continue;
  }
  const buf = readFileSync(p);
  total += buf.length;
  gz += gzipSync(buf, { level: 9 }).length;
}
console.log(`Client bundled into ${outdir}: ${(total / 1024).toFixed(1)} KB, ${(gz / 1024).toFixed(1)} KB gzipped`);
