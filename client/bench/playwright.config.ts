import { defineConfig } from '@playwright/test';
import base from '../playwright.config';

// The browser benchmark: `npx playwright test -c bench/playwright.config.ts` (needs python3).
export default defineConfig({
  ...base,
  testDir: '.',
  testMatch: /.*\.bench\.ts/,
  timeout: 15 * 60 * 1000,
  retries: 0,
  use: { ...base.use, viewport: { width: 1600, height: 1000 }, screenshot: 'off' },
});
