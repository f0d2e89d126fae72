// Development helper: screenshots of each view of a running server (SHOT_URL), written to SHOT_DIR.
import { chromium } from '@playwright/test';

const url = process.env.SHOT_URL ?? 'http://127.0.0.1:8001';
const dir = process.env.SHOT_DIR ?? '/tmp';
const views = (process.env.SHOT_VIEWS ?? 'gantt,utilization,portfolio,people,audit,settings').split(',');
const browser = await chromium.launch({
  executablePath: process.env.QUORVIN_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
page.on('console', (m) => m.type() === 'error' && console.log('console:', m.text()));
page.on('pageerror', (e) => console.log('pageerror:', e.message));
for (const v of views) {
  await page.goto(`${url}/#/${v}`);
  await page.waitForTimeout(900);
  await page.screenshot({ path: `${dir}/${v}.png` });
  console.log(`${dir}/${v}.png`);
}
await browser.close();
