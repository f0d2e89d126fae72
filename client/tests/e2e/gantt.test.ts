import type { Page } from '@playwright/test';
import { expect, test, unique } from '../support/fixtures';

async function barBox(page: Page, key: string) {
  return page.evaluate((k) => (window as any).__qvGantt?.barBox(k), key);
}

// Brings a row into view at the week zoom and waits until its bar is on screen.
async function showRowAtWeek(page: Page, key: string) {
  await page.getByRole('button', { name: 'Week' }).click();
  await expect.poll(() => page.evaluate(() => (window as any).__qvGantt?.zoom)).toBe('week');
  await page.evaluate((k) => (window as any).__qvGantt.scrollToRow(k), key);
  await expect
    .poll(async () => {
      const b = await barBox(page, key);
      const c = await page.locator('canvas.gantt-canvas').boundingBox();
      return !!b && !!c && b.x >= c.x && b.x + b.w <= c.x + c.width && b.y >= c.y && b.y + b.h <= c.y + c.height;
    })
    .toBe(true);
}

async function openScenario(page: Page, id: number, view = 'gantt') {
  await page.goto('/');
  await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), id);
  await page.goto(`/#/${view}`);
  // A change of the hash alone does not load the page again.
  await page.reload();
}

test('plan a project with two dependent tasks, drag the first and see the second follow; undo and redo from the keyboard', async ({
  page,
  api,
}) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Gantt journey') } });
  await api.post('/api/employees', { body: { name: 'Ada Byron', scenario_id: sc.id } });
  await openScenario(page, sc.id);

  await page.getByRole('button', { name: '+ Project' }).click();
  const pd = page.getByRole('dialog', { name: 'New project' });
  await pd.getByLabel('Name', { exact: true }).fill('Relaunch');
  await pd.getByRole('button', { name: 'Create project' }).click();
  await expect(page.locator('.glabel.project', { hasText: 'Relaunch' })).toBeVisible();

  const addTask = async (name: string, start: string, end: string, predecessor?: string) => {
    await page.getByRole('button', { name: '+ Task' }).click();
    const d = page.getByRole('dialog', { name: 'New task' });
    await d.getByLabel('Name', { exact: true }).fill(name);
    await d.getByLabel('Start', { exact: true }).fill(start);
    await d.getByLabel('End', { exact: true }).fill(end);
    if (predecessor) await d.getByLabel('Add predecessor').selectOption({ label: predecessor });
    await d.getByLabel('Assignee').selectOption({ label: 'Ada Byron' });
    await d.getByRole('button', { name: 'Create task' }).click();
    await expect(d).toBeHidden();
    await expect(page.locator('.glabel', { hasText: name })).toBeVisible();
  };
  await addTask('Design', '2027-03-01', '2027-03-05');
  await addTask('Build', '2027-03-08', '2027-03-12', 'Design');

  const tasks = await api.get('/api/tasks', { query: { scenario_id: sc.id } });
  const design = tasks.find((t: any) => t.name === 'Design')!;
  const build = tasks.find((t: any) => t.name === 'Build')!;
  expect(build.dependencies).toBe(String(design.id));
  expect(await api.get('/api/assignments', { query: { task_id: build.id } })).toHaveLength(1);

  await showRowAtWeek(page, `t${design.id}`);
  const before = await barBox(page, `t${build.id}`);
  const bar = await barBox(page, `t${design.id}`);
  const ppd = await page.evaluate(() => (window as any).__qvGantt.ppd);

  // Drag "Design" one week later by its middle.
  const y = bar.y + bar.h / 2;
  const x = bar.x + bar.w / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 7; i++) await page.mouse.move(x + i * ppd, y);
  await page.mouse.up();

  await expect
    .poll(async () => (await api.get('/api/tasks', { query: { scenario_id: sc.id } })).find((t: any) => t.id === design.id)!.start_date)
    .toBe('2027-03-08');
  const moved = (await api.get('/api/tasks', { query: { scenario_id: sc.id } })).find((t: any) => t.id === build.id)!;
  expect([moved.start_date, moved.end_date]).toEqual(['2027-03-15', '2027-03-19']);
  // The successor's bar is redrawn where the server put it.
  await expect.poll(async () => Math.round((await barBox(page, `t${build.id}`)).x - before.x)).toBe(Math.round(7 * ppd));

  const stored = async (id: number) => {
    const t = (await api.get('/api/tasks', { query: { scenario_id: sc.id } })).find((x: any) => x.id === id)!;
    return `${t.start_date}..${t.end_date}`;
  };
  await expect(page.getByRole('button', { name: 'Undo' })).toBeEnabled();
  await page.locator('body').click({ position: { x: 5, y: 200 } });
  await page.keyboard.press('Control+z');
  await expect.poll(() => stored(build.id)).toBe('2027-03-08..2027-03-12');
  expect(await stored(design.id)).toBe('2027-03-01..2027-03-05');
  await expect(page.getByRole('status').filter({ hasText: 'Undone' })).toBeVisible();
  await expect.poll(async () => Math.round((await barBox(page, `t${build.id}`)).x - before.x)).toBe(0);

  await page.keyboard.press('Control+Shift+Z');
  await expect.poll(() => stored(build.id)).toBe('2027-03-15..2027-03-19');
  expect(await stored(design.id)).toBe('2027-03-08..2027-03-12');
});

test('resizing a bar by its end changes only the end date', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Resize') } });
  const p = await api.post('/api/projects', { body: { name: 'Ops', scenario_id: sc.id } });
  const t = await api.post('/api/tasks', { body: { name: 'Migrate', project_id: p.id, start_date: '2027-04-05', end_date: '2027-04-09' } });
  await openScenario(page, sc.id);
  await expect(page.locator('.glabel', { hasText: 'Migrate' })).toBeVisible();
  await showRowAtWeek(page, `t${t.id}`);
  const b = await barBox(page, `t${t.id}`);
  const ppd = await page.evaluate(() => (window as any).__qvGantt.ppd);
  await page.mouse.move(b.x + b.w - 3, b.y + b.h / 2);
  await page.mouse.down();
  for (let i = 1; i <= 3; i++) await page.mouse.move(b.x + b.w - 3 + i * ppd, b.y + b.h / 2);
  await page.mouse.up();
  await expect
    .poll(async () => (await api.get('/api/tasks', { query: { project_id: p.id } }))[0].end_date)
    .toBe('2027-04-12');
  expect((await api.get('/api/tasks', { query: { project_id: p.id } }))[0].start_date).toBe('2027-04-05');
});
