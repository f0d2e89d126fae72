// Generates the client's API types from the server's own description, so that a change of a
// route's shape fails the type check instead of the user. The server prints its description
// without serving (`quorvin-server openapi`); QUORVIN_SERVER names the binary, otherwise the
// newest build in ../build is taken.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import openapiTS, { astToString } from 'openapi-typescript';
import { findServer } from './server-path.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');

const server = findServer();
const text = execFileSync(server, ['openapi'], {
  encoding: 'utf8',
  maxBuffer: 64 * 1024 * 1024,
  env: { ...process.env, QUORVIN_LOG_LEVEL: 'error' },
});
const description = JSON.parse(text);
const outDir = join(root, 'src', 'api', 'generated');
mkdirSync(outDir, { recursive: true });
writeFileSync(join(outDir, 'openapi.json'), JSON.stringify(description, null, 1));
const ast = await openapiTS(description, { alphabetize: false, exportType: true });
const header = '// Generated from the server\'s /openapi.json by scripts/gen-api.mjs; do not edit.\n';
writeFileSync(join(outDir, 'schema.d.ts'), header + astToString(ast));
console.log(`API types generated from ${server} (${Object.keys(description.paths).length} paths)`);
