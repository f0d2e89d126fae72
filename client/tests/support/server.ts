// A real quorvin-server on a temporary database and a free loopback port, one per test worker.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
// @ts-expect-error plain ES module without types
import { findServer, staticDir } from '../../scripts/server-path.mjs';

export interface RunningServer {
  url: string;
  port: number;
  stop: () => Promise<void>;
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.unref();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const addr = s.address();
      const port = typeof addr === 'object' && addr ? addr.port : 0;
      s.close(() => resolve(port));
    });
  });
}

// `dir` keeps the database in a folder of the caller's (left in place at stop); otherwise a
// temporary folder is made and removed.
export async function startServer(extraEnv: Record<string, string> = {}, dir?: string): Promise<RunningServer> {
  const own = dir === undefined;
  if (dir === undefined) dir = mkdtempSync(join(tmpdir(), 'quorvin-e2e-'));
  const dbDir = dir;
  for (let attempt = 0; attempt < 3; attempt++) {
    const port = await freePort();
    const child: ChildProcess = spawn(findServer(), [], {
      env: {
        ...process.env,
        QUORVIN_PORT: String(port),
        QUORVIN_DATABASE_URL: `sqlite:///${join(dbDir, 'quorvin.db')}`,
        STATIC_DIR: staticDir,
        QUORVIN_LOG_LEVEL: 'warning',
        ...extraEnv,
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr?.on('data', (d) => (stderr += String(d)));
    const url = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + 30000;
    let up = false;
    while (Date.now() < deadline && child.exitCode === null) {
      try {
        const r = await fetch(`${url}/health`);
        if (r.ok) {
          up = true;
          break;
        }
      } catch {
        // not listening yet
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    if (!up) {
      child.kill('SIGKILL');
      if (attempt === 2) throw new Error(`quorvin-server did not start: ${stderr.slice(-2000)}`);
      continue;
    }
    return {
      url,
      port,
      stop: async () => {
        if (child.exitCode === null) {
          const done = new Promise((r) => child.once('exit', r));
          child.kill('SIGTERM');
          await Promise.race([done, new Promise((r) => setTimeout(r, 5000))]);
          if (child.exitCode === null) child.kill('SIGKILL');
        }
        if (own) rmSync(dbDir, { recursive: true, force: true });
      },
    };
  }
  throw new Error('unreachable');
}
