import type { Locator, Page } from '@playwright/test';
import { expect, test, unique } from '../support/fixtures';

// The number of lines an element's text takes on screen.
const lines = (l: Locator) =>
  l.evaluate((el) => {
    const tops = new Set<number>();
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const r = document.createRange();
      r.selectNodeContents(n);
      for (const b of r.getClientRects()) if (b.width > 0) tops.add(Math.round(b.top));
    }
    return tops.size;
  });

// How strongly an element shows: its own opacity times that of everything around it.
const strength = (l: Locator) =>
  l.evaluate((el) => {
    let o = 1;
    for (let e: Element | null = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
    return o;
  });

async function openScenario(page: Page, id: number, view: string) {
  await page.goto('/');
  await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), id);
  await page.goto(`/#/${view}`);
  await page.reload();
}

test('in a 1280 px window dates, amounts, statuses and toolbar buttons keep to one line, and the snapshot and compare row buttons show at full strength', async ({
  page,
  api,
}) => {
  await page.setViewportSize({ width: 1280, height: 720 });
  const sc = await api.post('/api/scenarios', { body: { name: unique('Layout') } });
  const project = await api.post('/api/projects', {
    body: { name: 'Customer portal relaunch', scenario_id: sc.id, status: 'on_track', budget: 1250000, start_date: '2027-03-01', end_date: '2027-06-30' },
  });
  // A long name with its labels leaves the other columns little room.
  for (const name of ['Frontend', 'P0-Critical', 'Cost-Center-5000']) {
    const label = await api.post('/api/labels', { body: { name, scenario_id: sc.id } });
    await api.post('/api/projects/{pid}/labels/{lid}', { path: { pid: project.id, lid: label.id } });
  }
  const ada = await api.post('/api/employees', { body: { name: 'Ada', scenario_id: sc.id, daily_rate: 1400 } });
  const task = await api.post('/api/tasks', { body: { name: 'Build', project_id: project.id, start_date: '2027-03-01', end_date: '2027-06-25', estimated_pd: 60 } });
  await api.post('/api/assignments', { body: { task_id: task.id, employee_id: ada.id } });
  await api.post('/api/scenarios/{sid}/snapshots', { path: { sid: sc.id }, body: { name: 'Before' } });
  await api.post('/api/projects/{pid}/shift', { path: { pid: project.id }, body: { days: 7 } });

  await openScenario(page, sc.id, 'portfolio');
  const row = page.locator(`tr[data-project="${project.id}"]`);
  await expect(row).toContainText('Customer portal relaunch');
  // Start, end, budget and cost each on one line, and the status badge too.
  const cells = [row.locator('td', { hasText: '2027-03-08' }), row.locator('td', { hasText: '2027-07-07' }), row.locator('td', { hasText: '1,250,000' }), row.locator('[data-col="plan_cost"]')];
  for (const cell of cells) expect(await lines(cell), await cell.innerText()).toBe(1);
  expect(await lines(row.locator('.status'))).toBe(1);

  await openScenario(page, sc.id, 'utilization');
  for (const name of ['Export XLSX', 'with issues']) expect(await lines(page.locator('.toolbar').getByText(name, { exact: true })), name).toBe(1);

  await openScenario(page, sc.id, 'versions');
  const snapshot = page.getByRole('row', { name: /Before/ });
  for (const name of ['Pin as baseline', 'Compare', 'Restore…', 'Delete']) expect(await strength(snapshot.getByRole('button', { name })), name).toBe(1);
  await snapshot.getByRole('button', { name: 'Compare' }).click();
  const changed = page.getByRole('table', { name: 'Project differences' }).getByRole('row', { name: /Customer portal relaunch/ });
  await expect(changed).toContainText('−7 d');
  expect(await strength(changed.getByRole('button', { name: 'Open left' }))).toBe(1);
});

test('nothing of the shell covers the right edge of a view: the month detail can be read and typed into to its last pixel', async ({ page, api }) => {
  await page.setViewportSize({ width: 1280, height: 720 });
  const sc = await api.post('/api/scenarios', { body: { name: unique('Edge') } });
  await api.post('/api/employees', { body: { name: 'Ada', scenario_id: sc.id } });
  await openScenario(page, sc.id, 'utilization');
  await page.locator('.hm-cell').first().click();
  const panel = page.getByRole('complementary', { name: 'Month detail' });
  await expect(panel).toBeVisible();
  const box = (await panel.boundingBox())!;
  for (const y of [0.25, 0.5, 0.75]) {
    const inside = await page.evaluate(
      ([x, yy]) => !!document.elementFromPoint(x, yy)?.closest('[aria-label="Month detail"]'),
      [box.x + box.width - 4, box.y + box.height * y] as const,
    );
    expect(inside, `at ${Math.round(y * 100)} % of its height`).toBe(true);
  }
  // The assistant opens from the top bar.
  await page.getByRole('banner').getByRole('button', { name: 'Assistant' }).click();
  await expect(page.getByRole('complementary', { name: 'Assistant' })).toBeVisible();
});

test('the top bar keeps to one line at every common window width', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Widths') } });
  await openScenario(page, sc.id, 'gantt');
  for (const width of [1280, 1366, 1400, 1440, 1536, 1600, 1920]) {
    await page.setViewportSize({ width, height: 800 });
    // One row: every control's middle on the same line, give or take a pixel of rounding.
    const middles = await page.locator('.topbar > *').evaluateAll((els) => els.map((e) => { const r = e.getBoundingClientRect(); return r.top + r.height / 2; }));
    expect(Math.max(...middles) - Math.min(...middles), `at ${width} px`).toBeLessThanOrEqual(2);
  }
});
