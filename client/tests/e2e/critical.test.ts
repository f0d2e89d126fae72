import type { Page } from '@playwright/test';
import { expect, test, unique } from '../support/fixtures';

async function openScenario(page: Page, id: number) {
  await page.goto('/');
  await page.evaluate((sid) => {
    localStorage.setItem('quorvin.scenario', String(sid));
    localStorage.setItem('quorvin.zoom', 'week');
  }, id);
  await page.goto('/#/gantt');
  await page.reload();
}

const criticalShown = (page: Page) => page.evaluate(() => (window as any).__qvGantt?.criticalShown ?? null);

async function hoverBar(page: Page, key: string) {
  await page.evaluate((k) => (window as any).__qvGantt.scrollToRow(k), key);
  let box: { x: number; y: number; w: number; h: number } | null = null;
  await expect
    .poll(async () => {
      box = await page.evaluate((k) => (window as any).__qvGantt?.barBox(k), key);
      return !!box;
    })
    .toBe(true);
  await page.mouse.move(box!.x + box!.w / 2, box!.y + box!.h / 2);
}

test('toggle the critical path: the chain into the project end is highlighted and the tooltip gives each bar its slack', async ({
  page,
  api,
}) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Critical') } });
  const p = await api.post('/api/projects', { body: { name: 'Launch', scenario_id: sc.id } });
  const design = await api.post('/api/tasks', { body: { name: 'Design', project_id: p.id, start_date: '2027-03-01', end_date: '2027-03-05' } });
  const build = await api.post('/api/tasks', {
    body: { name: 'Build', project_id: p.id, start_date: '2027-03-08', end_date: '2027-03-12', dependencies: String(design.id) },
  });
  // Ends on Tuesday while the project runs to Friday: three workdays to spare.
  const docs = await api.post('/api/tasks', {
    body: { name: 'Docs', project_id: p.id, start_date: '2027-03-08', end_date: '2027-03-09', dependencies: String(design.id) },
  });
  await openScenario(page, sc.id);
  await expect.poll(() => page.evaluate(() => (window as any).__qvGantt?.ready)).toBe(true);

  const toggle = page.getByRole('button', { name: 'Critical path' });
  await expect(toggle).toHaveAttribute('aria-pressed', 'false');
  expect(await criticalShown(page)).toBeNull();

  await toggle.click();
  await expect(toggle).toHaveAttribute('aria-pressed', 'true');
  await expect.poll(() => criticalShown(page)).toEqual([design.id, build.id].sort((a, b) => a - b));

  await hoverBar(page, `t${docs.id}`);
  // In view now: of the two links out of Design, the one into Build is part of the chain and drawn red.
  await expect.poll(() => page.evaluate(() => (window as any).__qvGantt?.criticalLinks)).toBe(1);
  const tip = page.getByRole('tooltip');
  await expect(tip).toContainText('Docs');
  await expect(tip).toContainText('Slack: 3 workdays free, 3 workdays total');
  await page.screenshot({ path: 'test-results/critical-path.png' });

  await hoverBar(page, `t${build.id}`);
  await expect(tip).toContainText('Build');
  await expect(tip).toContainText('Critical: no slack');

  // Lengthening Docs past Build's end makes it the critical one instead.
  await api.put('/api/tasks/{tid}', { path: { tid: docs.id }, body: { end_date: '2027-03-15' } });
  await page.reload();
  await expect.poll(() => criticalShown(page)).toEqual([design.id, docs.id].sort((a, b) => a - b));

  await page.getByRole('button', { name: 'Critical path' }).click();
  await expect.poll(() => criticalShown(page)).toBeNull();
  await expect.poll(() => page.evaluate(() => (window as any).__qvGantt?.criticalLinks)).toBe(0);
});
