// Dialogs as a user meets them: readable, scrolling inside on a small window, holding the focus,
// applying their changes on Save or not at all, and saying beforehand what a save will do.
import type { Locator, Page } from '@playwright/test';
import { expect, test, unique } from '../support/fixtures';

async function openScenario(page: Page, id: number, view = 'gantt') {
  await page.goto('/');
  await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), id);
  await page.goto(`/#/${view}`);
  await page.reload();
}

// The contrast ratio of an element's text against the dialog's background (WCAG formula).
async function contrast(el: Locator): Promise<number> {
  return el.evaluate((node) => {
    const rgb = (c: string) => (c.match(/\d+(\.\d+)?/g) ?? []).slice(0, 3).map(Number);
    const lum = ([r, g, b]: number[]) => {
      const f = (v: number) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    let bgEl: Element | null = node;
    let bg = 'rgba(0, 0, 0, 0)';
    while (bgEl && (bg === 'rgba(0, 0, 0, 0)' || bg === 'transparent')) {
      bg = getComputedStyle(bgEl).backgroundColor;
      bgEl = bgEl.parentElement;
    }
    const a = lum(rgb(getComputedStyle(node).color));
    const b = lum(rgb(bg));
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  });
}

test('the scenario dialogs of the top bar are readable: typed names, labels and the warning stand out on white', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Readable') } });
  await openScenario(page, sc.id);
  for (const [button, title] of [
    ['+ New', 'New scenario'],
    ['Rename', 'Rename scenario'],
    ['Delete', 'Delete scenario'],
  ] as const) {
    await page.getByRole('banner').getByRole('button', { name: button, exact: true }).click();
    const d = page.getByRole('dialog', { name: title });
    await expect(d).toBeVisible();
    const texts = title === 'Delete scenario' ? [d.getByText('This cannot be undone'), d.locator('p').first()] : [d.getByLabel('Name', { exact: true }), d.getByText('Name', { exact: true })];
    if (title !== 'Delete scenario') await d.getByLabel('Name', { exact: true }).fill('Typed name');
    for (const t of [...texts, d.getByRole('button', { name: 'Cancel' })]) expect(await contrast(t)).toBeGreaterThan(4.5);
    await d.getByRole('button', { name: 'Cancel' }).click();
    await expect(d).toBeHidden();
  }
});

test('on a 1280 × 720 window the task dialog of the demo plan scrolls inside with Save in view; the top bar keeps to one line; focus stays in the dialog', async ({
  page,
  api,
}) => {
  await page.setViewportSize({ width: 1280, height: 720 });
  const demo = await api.post('/api/scenarios/demo');
  await openScenario(page, demo.scenario.id);
  const topbar = page.getByRole('banner');
  expect((await topbar.boundingBox())!.height).toBeLessThan(60);
  expect(await topbar.locator('nav').evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
  // The scenario controls fit their box and end before the navigation starts: none drawn over another.
  const switcher = topbar.locator('.scenario-switcher');
  expect(await switcher.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
  expect((await switcher.boundingBox())!.x + (await switcher.boundingBox())!.width).toBeLessThanOrEqual(
    (await topbar.locator('nav').boundingBox())!.x,
  );
  await expect(topbar.getByRole('link', { name: 'Settings' })).toBeInViewport({ ratio: 1 });

  const task = page.locator('.glabel.task').first();
  await task.dblclick();
  const d = page.getByRole('dialog', { name: /Edit task/ });
  await expect(d.getByLabel('Name', { exact: true })).not.toHaveValue('');
  const save = d.getByRole('button', { name: 'Save' });
  await expect(save).toBeInViewport({ ratio: 1 });
  const box = (await d.boundingBox())!;
  expect(box.y + box.height).toBeLessThanOrEqual(720);
  // The fields scroll inside the dialog; Save stays where it is.
  const body = d.locator('.dialog-body');
  await body.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await expect(save).toBeInViewport({ ratio: 1 });

  // Tab and Shift+Tab go round the dialog's own controls.
  await d.getByLabel('Name', { exact: true }).focus();
  for (let i = 0; i < 40; i++) await page.keyboard.press('Tab');
  expect(await d.evaluate((el) => el.contains(document.activeElement))).toBe(true);
  await d.getByRole('button', { name: 'Close' }).focus();
  await page.keyboard.press('Shift+Tab');
  await expect(save).toBeFocused();
  await page.keyboard.press('Tab');
  await expect(d.getByRole('button', { name: 'Close' })).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(d).toBeHidden();

  // At 900 px the Gantt toolbar wraps instead of running off the side.
  await page.setViewportSize({ width: 900, height: 720 });
  const bar = page.locator('.gantt-toolbar');
  expect(await bar.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
  await expect(page.getByRole('button', { name: '+ Task' })).toBeInViewport({ ratio: 1 });
});

test('assignee changes in the task dialog are dropped on Cancel and stored on Save; text in a number field is refused beside it', async ({
  page,
  api,
}) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Assignees') } });
  const ada = await api.post('/api/employees', { body: { name: 'Ada', scenario_id: sc.id } });
  const bob = await api.post('/api/employees', { body: { name: 'Bob', scenario_id: sc.id } });
  const p = await api.post('/api/projects', { body: { name: 'Apollo', scenario_id: sc.id } });
  const t = await api.post('/api/tasks', { body: { name: 'Survey', project_id: p.id, start_date: '2027-03-01', end_date: '2027-03-05' } });
  await api.post('/api/assignments', { body: { task_id: t.id, employee_id: ada.id, allocation: 100 } });
  const assigned = async () => (await api.get('/api/assignments', { query: { task_id: t.id } })).map((a) => [a.employee_id, a.allocation]);
  await openScenario(page, sc.id);

  const edit = async () => {
    await page.locator('.glabel', { hasText: 'Survey' }).dblclick();
    const d = page.getByRole('dialog', { name: 'Edit task: Survey' });
    const list = d.getByRole('list', { name: 'People assigned' });
    await expect(list).toContainText('Ada');
    await list.getByRole('listitem').filter({ hasText: 'Ada' }).getByRole('button', { name: 'remove' }).click();
    await d.getByLabel('Assignee', { exact: true }).selectOption({ label: 'Bob' });
    await d.getByLabel('Allocation %', { exact: true }).fill('50');
    await d.getByRole('button', { name: 'Assign' }).click();
    await expect(list).toContainText('Bob');
    await expect(list).not.toContainText('Ada');
    return d;
  };

  const cancelled = await edit();
  await cancelled.getByRole('button', { name: 'Cancel' }).click();
  await expect(cancelled).toBeHidden();
  expect(await assigned()).toEqual([[ada.id, 100]]);

  const saved = await edit();
  await saved.getByLabel('Estimate (PD)').fill('ten');
  await saved.getByRole('button', { name: 'Save' }).click();
  const estimate = saved.locator('.field', { has: page.getByLabel('Estimate (PD)') });
  await expect(estimate.getByRole('alert')).toHaveText('Enter a number.');
  expect(await assigned()).toEqual([[ada.id, 100]]);
  await saved.getByLabel('Estimate (PD)').fill('10');
  await expect(estimate.getByRole('alert')).toHaveCount(0);
  await saved.getByRole('button', { name: 'Save' }).click();
  await expect(saved).toBeHidden();
  await expect.poll(assigned).toEqual([[bob.id, 50]]);
  await expect(page.getByRole('status').filter({ hasText: 'Saved the task and 2 assignee changes' })).toBeVisible();
  expect((await api.get('/api/tasks', { query: { project_id: p.id } }))[0].estimated_pd).toBe(10);
});

test('a new task starts at its epic’s dates, and the dialog warns before a row stretches its epic', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Defaults') } });
  const p = await api.post('/api/projects', { body: { name: 'Harbour', scenario_id: sc.id, start_date: '2027-05-03', end_date: '2027-06-30' } });
  const e = await api.post('/api/epics', { body: { name: 'Quay', project_id: p.id, start_date: '2027-05-10', end_date: '2027-05-21' } });
  await openScenario(page, sc.id);
  await page.getByRole('treeitem', { name: 'Epic Quay' }).click();
  await page.getByRole('button', { name: '+ Task' }).click();
  const d = page.getByRole('dialog', { name: 'New task' });
  await expect(d.getByLabel('Epic')).toHaveValue(String(e.id));
  await expect(d.getByLabel('Start', { exact: true })).toHaveValue('2027-05-10');
  await expect(d.getByLabel('End', { exact: true })).toHaveValue('2027-05-21');
  await expect(d.getByText(/Saving stretches/)).toHaveCount(0);
  await d.getByLabel('Name', { exact: true }).fill('Crane');
  await d.getByLabel('End', { exact: true }).fill('2027-06-04');
  await expect(d.getByText(/Saving stretches the epic “Quay”/)).toBeVisible();
  await d.getByRole('button', { name: 'Create task' }).click();
  await expect(d).toBeHidden();
  const epic = (await api.get('/api/epics', { query: { scenario_id: sc.id } })).find((x) => x.id === e.id)!;
  expect([epic.start_date, epic.end_date]).toEqual(['2027-05-10', '2027-06-04']);
});

test('a person edit says beforehand that it ends the undo history, and the Undo button names why afterwards', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Barrier') } });
  await api.post('/api/employees', { body: { name: 'Ada', scenario_id: sc.id } });
  await api.post('/api/projects', { body: { name: 'Undoable', scenario_id: sc.id } });
  await openScenario(page, sc.id, 'people');
  await page.getByRole('button', { name: 'Ada', exact: true }).click();
  const d = page.getByRole('dialog', { name: 'Edit Ada' });
  await expect(d.getByText('Changes to people cannot be undone')).toBeVisible();
  await d.getByLabel('Role').fill('Engineer');
  await d.getByRole('button', { name: 'Save' }).click();
  await expect(d).toBeHidden();
  const undo = page.getByRole('button', { name: 'Undo' });
  await expect(undo).toBeDisabled();
  await expect(undo).toHaveAttribute('title', /cannot be undone \(a change to a person\)/);
});

test('a person’s capacity is refused beside its field: text by the dialog, a negative figure by the server', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Capacity') } });
  await openScenario(page, sc.id, 'people');
  await page.getByRole('button', { name: '+ Person' }).click();
  const d = page.getByRole('dialog', { name: 'New person' });
  await d.getByLabel('Name', { exact: true }).fill('Ada');
  const capacity = d.locator('.field', { has: page.getByLabel('Capacity %') });
  for (const typed of ['lots', '-50']) {
    await d.getByLabel('Capacity %').fill(typed);
    await d.getByRole('button', { name: 'Add person' }).click();
    await expect(capacity.getByRole('alert')).toBeVisible();
    await expect(capacity.getByRole('alert')).not.toContainText(/capacity|Value error/);
  }
  expect(await api.get('/api/employees', { query: { scenario_id: sc.id } })).toHaveLength(0);
  await d.getByLabel('Capacity %').fill('80');
  await expect(capacity.getByRole('alert')).toHaveCount(0);
  await d.getByRole('button', { name: 'Add person' }).click();
  await expect(d).toBeHidden();
  expect((await api.get('/api/employees', { query: { scenario_id: sc.id } })).map((e) => e.capacity)).toEqual([80]);
});
