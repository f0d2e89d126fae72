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

// Drags a bar by its middle by a number of days at the week zoom.
async function dragBy(page: Page, key: string, days: number) {
  await showRowAtWeek(page, key);
  const b = await barBox(page, key);
  const ppd = await page.evaluate(() => (window as any).__qvGantt.ppd);
  const x = b.x + Math.min(b.w / 2, 20);
  const y = b.y + b.h / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  const steps = Math.abs(days);
  for (let i = 1; i <= steps; i++) await page.mouse.move(x + Math.sign(days) * i * ppd, y);
  await page.mouse.up();
}

test('a moved bar keeps its number of workdays, also when the server pushes it behind its predecessor; the epic bar follows at once', async ({
  page,
  api,
}) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Workdays') } });
  const p = await api.post('/api/projects', { body: { name: 'Ops', scenario_id: sc.id } });
  const epic = await api.post('/api/epics', { body: { name: 'Rollout', project_id: p.id } });
  // Ten workdays, Monday 1 March to Friday 12 March.
  const long = await api.post('/api/tasks', { body: { name: 'Long', project_id: p.id, epic_id: epic.id, start_date: '2027-03-01', end_date: '2027-03-12' } });
  // Five workdays after a predecessor that ends Friday 5 March.
  const first = await api.post('/api/tasks', { body: { name: 'First', project_id: p.id, start_date: '2027-03-01', end_date: '2027-03-05' } });
  const next = await api.post('/api/tasks', {
    body: { name: 'Next', project_id: p.id, start_date: '2027-03-08', end_date: '2027-03-12', dependencies: String(first.id) },
  });
  await openScenario(page, sc.id);
  await expect(page.locator('.glabel', { hasText: 'Next' })).toBeVisible();
  const dates = async (id: number) => {
    const t = (await api.get('/api/tasks', { query: { project_id: p.id } })).find((x) => x.id === id)!;
    return `${t.start_date}..${t.end_date}`;
  };
  const cases = [
    // Three days later: Thursday 4 March, still ten workdays, so the end crosses a weekend more.
    { task: long, days: 3, stored: '2027-03-04..2027-03-17' },
    // Three days earlier lands on Friday 5 March, before the predecessor ends; the server pushes
    // it to Monday 8 March with the five workdays it was sent.
    { task: next, days: -3, stored: '2027-03-08..2027-03-12' },
  ];
  for (const c of cases) {
    const before = await page.evaluate(() => (window as any).__qvGantt.paints);
    await dragBy(page, `t${c.task.id}`, c.days);
    await expect.poll(() => dates(c.task.id)).toBe(c.stored);
    await expect.poll(() => page.evaluate(() => (window as any).__qvGantt.paints)).toBeGreaterThan(before);
  }
  // The epic spans its task again without a reload: its bar ends where "Long" now ends.
  const ppd = await page.evaluate(() => (window as any).__qvGantt.ppd);
  await expect
    .poll(async () => {
      const e = await barBox(page, `e${epic.id}`);
      const t = await barBox(page, `t${long.id}`);
      return Math.round((e.x + e.w - (t.x + t.w)) / ppd);
    })
    .toBe(0);
});

test('the Gantt from the keyboard: arrows move between rows, Enter opens one, Shift+→ moves a task by a workday; names stay in line with their bars', async ({
  page,
  api,
}) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Keys') } });
  const p = await api.post('/api/projects', { body: { name: 'Site', scenario_id: sc.id } });
  const tasks: Array<{ id: number }> = [];
  for (let i = 1; i <= 40; i++) {
    tasks.push(await api.post('/api/tasks', { body: { name: `Step ${i}`, project_id: p.id, start_date: '2027-03-01', end_date: '2027-03-05' } }));
  }
  await openScenario(page, sc.id);
  const row = (name: string) => page.getByRole('treeitem', { name: `Task ${name}`, exact: true });
  await expect(row('Step 1')).toBeVisible();

  // Tab from the filter box reaches the rows in one step (the expand buttons are not stops).
  await page.getByRole('searchbox', { name: 'Filter rows' }).focus();
  for (let i = 0; i < 12 && !(await page.getByRole('treeitem', { name: 'Project Site' }).evaluate((el) => el === document.activeElement)); i++) {
    await page.keyboard.press('Tab');
  }
  await expect(page.getByRole('treeitem', { name: 'Project Site' })).toBeFocused();
  await page.keyboard.press('ArrowDown');
  await expect(row('Step 1')).toBeFocused();
  await page.keyboard.press('ArrowDown');
  await expect(row('Step 2')).toBeFocused();
  await expect(row('Step 2')).toHaveAttribute('aria-selected', 'true');

  // One workday later starts on Tuesday 2 March and, keeping five workdays, ends on Monday 8 March.
  await page.keyboard.press('Shift+ArrowRight');
  const stored = async (id: number) => {
    const t = (await api.get('/api/tasks', { query: { project_id: p.id } })).find((x) => x.id === id)!;
    return `${t.start_date}..${t.end_date}`;
  };
  await expect.poll(() => stored(tasks[1].id)).toBe('2027-03-02..2027-03-08');
  await page.keyboard.press('Shift+ArrowLeft');
  await expect.poll(() => stored(tasks[1].id)).toBe('2027-03-01..2027-03-05');
  await expect(row('Step 2')).toBeFocused();

  // The context-menu key opens the row's menu; Escape brings the keyboard back to the row.
  await page.keyboard.press('Shift+F10');
  await expect(page.getByRole('menu', { name: 'Actions for Step 2' })).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByRole('menu')).toHaveCount(0);
  await expect(row('Step 2')).toBeFocused();

  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: /Edit task: Step 2/ });
  await expect(dialog).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(dialog).toBeHidden();
  await expect(row('Step 2')).toBeFocused();

  // End goes to the last row, scrolled into view; its name sits on the line of its bar.
  await page.keyboard.press('End');
  await expect(row('Step 40')).toBeFocused();
  const inLine = async (key: string) => {
    const label = await page.locator(`.glabel[data-key="${key}"]`).boundingBox();
    const bar = await barBox(page, key);
    return label && bar ? Math.round(label.y + label.height / 2 - (bar.y + bar.h / 2)) : null;
  };
  await expect.poll(() => inLine(`t${tasks[39].id}`)).toBe(0);
  expect(await page.locator('.gantt-labels').evaluate((el) => el.scrollTop)).toBe(0);
  await page.keyboard.press('Home');
  await expect(page.getByRole('treeitem', { name: 'Project Site' })).toBeFocused();
  await expect.poll(() => inLine(`t${tasks[0].id}`)).toBe(0);
  // Typing in the filter afterwards keeps the focus there.
  await page.getByRole('searchbox', { name: 'Filter rows' }).click();
  await page.keyboard.type('Step 3');
  await expect(page.getByRole('searchbox', { name: 'Filter rows' })).toBeFocused();
  await expect(page.getByRole('searchbox', { name: 'Filter rows' })).toHaveValue('Step 3');
});

test('a jump to a row right after choosing a zoom stays where it was put', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Zoom jump') } });
  const p = await api.post('/api/projects', { body: { name: 'Far', scenario_id: sc.id } });
  await api.post('/api/tasks', { body: { name: 'Near', project_id: p.id, start_date: '2027-01-04', end_date: '2027-01-08' } });
  const far = await api.post('/api/tasks', { body: { name: 'Later', project_id: p.id, start_date: '2028-09-04', end_date: '2028-09-08' } });
  await openScenario(page, sc.id);
  await expect(page.locator('.glabel', { hasText: 'Later' })).toBeVisible();
  await page.getByRole('button', { name: 'Week' }).click();
  await page.evaluate((k) => (window as any).__qvGantt.scrollToRow(k), `t${far.id}`);
  const left = () => page.locator('.gantt-scroller').evaluate((el) => el.scrollLeft);
  const put = await left();
  // Two painted frames later nothing scheduled by the zoom has moved the view.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  expect(await left()).toBe(put);
  const bar = await barBox(page, `t${far.id}`);
  const canvas = (await page.locator('canvas.gantt-canvas').boundingBox())!;
  expect(bar.x).toBeGreaterThanOrEqual(canvas.x);
  expect(bar.x + bar.w).toBeLessThanOrEqual(canvas.x + canvas.width);
});
