// Where the quorvin-server binary is: QUORVIN_SERVER, else the newest one under ../build.
import { existsSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');

export function findServer() {
  if (process.env.QUORVIN_SERVER) return resolve(process.env.QUORVIN_SERVER);
  const buildDir = resolve(root, '..', 'build');
  let best = null;
  if (existsSync(buildDir)) {
    for (const d of readdirSync(buildDir)) {
      const p = join(buildDir, d, 'quorvin-server');
      if (existsSync(p)) {
        const t = statSync(p).mtimeMs;
        if (!best || t > best.t) best = { p, t };
      }
    }
  }
  if (!best) {
    throw new Error(
      'No quorvin-server binary found: build it first (cmake --build <dir> --target quorvin-server) or set QUORVIN_SERVER',
    );
  }
  return best.p;
}

export const staticDir = resolve(root, '..', 'static');
