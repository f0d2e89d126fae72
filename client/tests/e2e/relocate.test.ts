import type { Page } from '@playwright/test';
import { expect, test, unique } from '../support/fixtures';

async function openScenario(page: Page, id: number, view = 'gantt') {
  await page.goto('/');
  await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), id);
  await page.goto(`/#/${view}`);
  await page.reload();
}

const shots = process.env.QUORVIN_SHOTS;

test('move a project into another scenario from its Gantt row: the summary, a refused name in the server’s words, then the move', async ({
  page,
  api,
}) => {
  const home = await api.post('/api/scenarios', { body: { name: unique('Home') } });
  const target = await api.post('/api/scenarios', { body: { name: unique('Target') } });
  const web = await api.post('/api/projects', { body: { name: 'Website', scenario_id: home.id } });
  const stay = await api.post('/api/projects', { body: { name: 'Stays', scenario_id: home.id } });
  const ann = await api.post('/api/employees', { body: { name: 'Ann', email: 'ann@example.org', scenario_id: home.id } });
  await api.post('/api/employees', { body: { name: 'Ann in target', email: 'ANN@example.org', scenario_id: target.id } });
  const alpha = await api.post('/api/tasks', { body: { name: 'Alpha', project_id: web.id, start_date: '2027-03-01', end_date: '2027-03-05' } });
  await api.post('/api/assignments', { body: { task_id: alpha.id, employee_id: ann.id } });
  await api.post('/api/tasks', { body: {
    name: 'Follows',
    project_id: stay.id,
    start_date: '2027-03-08',
    end_date: '2027-03-12',
    dependencies: String(alpha.id),
  } });
  await openScenario(page, home.id);
  await expect(page.locator('.glabel.project', { hasText: 'Website' })).toBeVisible();

  await page.getByRole('button', { name: 'Actions for Website' }).click();
  await page.getByRole('menuitem', { name: 'Move to scenario…' }).click();
  const d = page.getByRole('dialog', { name: 'Move “Website” to another scenario' });
  const summary = d.getByLabel('What goes along');
  await expect(d.getByLabel('Name of the new scenario')).toHaveValue('Website');
  await expect(summary).toContainText('Goes along: 1 issue, 1 assignment, the notes and their files.');
  await expect(summary).toContainText('1 dependency link to other projects will be removed');

  // A name another scenario has is refused with the server's sentence, and nothing moves.
  await d.getByLabel('Name of the new scenario').fill(home.name);
  await d.getByRole('button', { name: 'Move', exact: true }).click();
  await expect(d.getByRole('alert')).toHaveText('A scenario with this name already exists');
  expect((await api.get('/api/projects', { query: { scenario_id: home.id } })).map((p: any) => p.name).sort()).toEqual(['Stays', 'Website']);

  await d.getByLabel('Target scenario').selectOption({ label: target.name });
  await expect(summary).toContainText('1 found in the target by e-mail, 0 added to it');
  if (shots) await page.screenshot({ path: `${shots}/move-dialog.png` });
  await d.getByRole('button', { name: 'Move', exact: true }).click();
  await expect(d).toBeHidden();
  await expect(page.getByRole('status').filter({ hasText: `Moved “Website” to “${target.name}”` })).toBeVisible();
  await expect(page.locator('.glabel.project', { hasText: 'Website' })).toHaveCount(0);
  await expect(page.locator('.glabel.project', { hasText: 'Stays' })).toBeVisible();

  const moved = (await api.get('/api/projects', { query: { scenario_id: target.id } })).find((p: any) => p.name === 'Website')!;
  expect(moved.id).toBe(web.id);
  const assignees = await api.get('/api/assignments', { query: { task_id: alpha.id } });
  expect(assignees.map((a: any) => a.employee_id)).not.toContain(ann.id);
  const follows = (await api.get('/api/tasks', { query: { scenario_id: home.id } })).find((t: any) => t.name === 'Follows')!;
  expect(follows.dependencies).toBe('');
  // The home scenario kept a snapshot from before the move.
  const snaps = await api.get('/api/scenarios/{sid}/snapshots', { path: { sid: home.id } });
  expect(snaps.map((s: any) => s.name)).toContain('Before moving "Website"');
});

test('copy a project from the Portfolio into a new scenario', async ({ page, api }) => {
  const home = await api.post('/api/scenarios', { body: { name: unique('Portfolio home') } });
  const p = await api.post('/api/projects', { body: { name: 'Brochure', scenario_id: home.id } });
  await api.post('/api/tasks', { body: { name: 'Print', project_id: p.id, start_date: '2027-04-05', end_date: '2027-04-09' } });
  await openScenario(page, home.id, 'portfolio');
  await page.getByRole('button', { name: 'Actions for Brochure' }).click();
  await page.getByRole('menuitem', { name: 'Copy to scenario…' }).click();
  const d = page.getByRole('dialog', { name: 'Copy “Brochure” to another scenario' });
  const name = unique('Brochure copy');
  await d.getByLabel('Name of the new scenario').fill(name);
  await d.getByRole('button', { name: 'Copy', exact: true }).click();
  await expect(d).toBeHidden();
  await expect(page.getByRole('status').filter({ hasText: `Copied “Brochure” to “${name}”` })).toBeVisible();
  const made = (await api.get('/api/scenarios')).find((s: any) => s.name === name)!;
  expect((await api.get('/api/tasks', { query: { scenario_id: made.id } })).map((t: any) => t.name)).toEqual(['Print']);
  expect((await api.get('/api/projects', { query: { scenario_id: home.id } })).map((x: any) => x.name)).toEqual(['Brochure']);
  // The switcher knows the new scenario at once.
  await expect(page.locator('.scenario-switcher select option', { hasText: name })).toHaveCount(1);
});

test('make an epic a project from its Gantt row, then undo it', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Convert') } });
  const app = await api.post('/api/projects', { body: { name: 'App', scenario_id: sc.id } });
  const backend = await api.post('/api/epics', { body: { name: 'Backend', project_id: app.id } });
  await api.post('/api/tasks', { body: { name: 'API', project_id: app.id, epic_id: backend.id, start_date: '2027-05-03', end_date: '2027-05-07' } });
  await api.post('/api/tasks', { body: { name: 'Docs', project_id: app.id, start_date: '2027-05-03', end_date: '2027-05-04' } });
  await openScenario(page, sc.id);
  await expect(page.locator('.glabel.epic', { hasText: 'Backend' })).toBeVisible();

  await page.locator('.glabel.epic', { hasText: 'Backend' }).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Make a project' }).click();
  const d = page.getByRole('dialog', { name: 'Make “Backend” a project' });
  await expect(d.getByLabel('Move the notes linked to the epic and its issues along')).toBeChecked();
  if (shots) await page.screenshot({ path: `${shots}/convert-dialog.png` });
  await d.getByRole('button', { name: 'Make a project' }).click();
  await expect(d).toBeHidden();
  await expect(page.getByRole('status').filter({ hasText: '“Backend” is now the project “Backend”' })).toBeVisible();
  await expect(page.locator('.glabel.project', { hasText: 'Backend' })).toBeVisible();
  const projects = await api.get('/api/projects', { query: { scenario_id: sc.id } });
  const made = projects.find((p: any) => p.name === 'Backend')!;
  const tasks = await api.get('/api/tasks', { query: { scenario_id: sc.id } });
  expect(tasks.find((t: any) => t.name === 'API')!.project_id).toBe(made.id);
  expect(tasks.find((t: any) => t.name === 'Docs')!.project_id).toBe(app.id);

  await page.keyboard.press('Control+z');
  await expect(page.locator('.glabel.project', { hasText: 'Backend' })).toHaveCount(0);
  expect((await api.get('/api/projects', { query: { scenario_id: sc.id } })).map((p: any) => p.name)).toEqual(['App']);
});

test('make a task an epic: a task with booked actuals is refused in the server’s words, one with subtasks becomes their epic', async ({
  page,
  api,
}) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Task to epic') } });
  const p = await api.post('/api/projects', { body: { name: 'Shop', scenario_id: sc.id } });
  const bo = await api.post('/api/employees', { body: { name: 'Bo', scenario_id: sc.id } });
  // Actuals book only on an issue that has started: this one ran two weeks ago.
  const day = (offset: number) => new Date(Date.now() + offset * 86400000).toISOString().slice(0, 10);
  const booked = await api.post('/api/tasks', { body: { name: 'Booked', project_id: p.id, start_date: day(-14), end_date: day(-10), estimated_pd: 3 } });
  await api.post('/api/assignments', { body: { task_id: booked.id, employee_id: bo.id } });
  await api.put('/api/tasks/{tid}/assignee-pd', { path: { tid: booked.id }, body: { actual: [{ employee_id: bo.id, actual_pd: 1 }] } });
  const parent = await api.post('/api/tasks', { body: { name: 'Checkout', project_id: p.id, start_date: '2027-06-07', end_date: '2027-06-18' } });
  await api.post('/api/assignments', { body: { task_id: parent.id, employee_id: bo.id } });
  await api.post('/api/tasks', { body: {
    name: 'Payment',
    project_id: p.id,
    parent_id: parent.id,
    task_type: 'subtask',
    start_date: '2027-06-07',
    end_date: '2027-06-11',
  } });
  await openScenario(page, sc.id);

  await page.getByRole('button', { name: 'Actions for Booked' }).click();
  await page.getByRole('menuitem', { name: 'Make an epic' }).click();
  const refused = page.getByRole('dialog', { name: 'Make “Booked” an epic' });
  await refused.getByRole('button', { name: 'Make an epic' }).click();
  await expect(refused.getByRole('alert')).toHaveText('Clear the booked actuals on this issue before converting it to an epic.');
  await refused.getByRole('button', { name: 'Cancel' }).click();
  // A subtask offers no conversion.
  await expect(page.getByRole('button', { name: 'Actions for Payment' })).toHaveCount(0);

  await page.getByRole('button', { name: 'Actions for Checkout' }).click();
  await page.getByRole('menuitem', { name: 'Make an epic' }).click();
  const d = page.getByRole('dialog', { name: 'Make “Checkout” an epic' });
  await expect(d.getByLabel('Give the task’s assignees to each of its subtasks')).toBeChecked();
  await d.getByRole('button', { name: 'Make an epic' }).click();
  await expect(d).toBeHidden();
  await expect(page.locator('.glabel.epic', { hasText: 'Checkout' })).toBeVisible();
  const payment = (await api.get('/api/tasks', { query: { scenario_id: sc.id } })).find((t: any) => t.name === 'Payment')!;
  expect([payment.task_type, payment.parent_id]).toEqual(['task', null]);
  expect((await api.get('/api/assignments', { query: { task_id: payment.id } })).map((a: any) => a.employee_id)).toEqual([bo.id]);
});
