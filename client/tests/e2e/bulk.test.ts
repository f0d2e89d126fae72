import type { Page } from '@playwright/test';
import { expect, test, unique } from '../support/fixtures';

async function openGantt(page: Page, id: number) {
  await page.goto('/');
  await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), id);
  await page.goto('/#/gantt');
  await page.reload();
}

test('gantt: filter rows and keep the filter by name; set the status of several tasks and delete a project in one undoable step', async ({
  page,
  api,
}) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Bulk') } });
  const web = await api.post('/api/projects', { body: { name: 'Website', scenario_id: sc.id } });
  const app = await api.post('/api/projects', { body: { name: 'Mobile app', scenario_id: sc.id } });
  await api.post('/api/tasks', { body: { name: 'Alpha', project_id: web.id, start_date: '2027-03-01', end_date: '2027-03-05' } });
  await api.post('/api/tasks', { body: { name: 'Beta', project_id: web.id, start_date: '2027-03-08', end_date: '2027-03-12' } });
  await api.post('/api/tasks', { body: { name: 'Gamma', project_id: app.id, start_date: '2027-03-01', end_date: '2027-03-03' } });
  await openGantt(page, sc.id);
  const label = (name: string) => page.locator('.glabel', { hasText: name });
  await expect(label('Alpha')).toBeVisible();

  await page.getByLabel('Filter rows').fill('gam');
  await expect(label('Gamma')).toBeVisible();
  await expect(label('Mobile app')).toBeVisible();
  await expect(label('Alpha')).toHaveCount(0);
  page.once('dialog', (d) => d.accept('Only Gamma'));
  await page.getByRole('button', { name: 'Save filter' }).click();
  await expect(page.getByRole('status').filter({ hasText: 'Filter “Only Gamma” saved' })).toBeVisible();
  expect((await api.get('/api/scenarios/{sid}/gantt-filters', { path: { sid: sc.id } })).map((f: any) => [f.name, f.text])).toEqual([['Only Gamma', 'gam']]);
  await page.getByLabel('Filter rows').fill('');
  await expect(label('Alpha')).toBeVisible();
  await page.getByLabel('Saved filters').selectOption({ label: 'Only Gamma' });
  await expect(page.getByLabel('Filter rows')).toHaveValue('gam');
  await expect(label('Alpha')).toHaveCount(0);
  await page.getByLabel('Filter rows').fill('');

  await page.getByRole('button', { name: 'Select', exact: true }).click();
  await page.getByLabel('Select Alpha').check();
  await page.getByLabel('Select Beta').check();
  const bar = page.getByRole('toolbar', { name: 'Selected rows' });
  await expect(bar).toContainText('2 selected');
  await bar.getByLabel('New status').selectOption('done');
  await bar.getByRole('button', { name: 'Set status' }).click();
  await expect(page.getByRole('status').filter({ hasText: 'Status set to Done on 2 row(s)' })).toBeVisible();
  const statuses = (await api.get('/api/tasks', { query: { scenario_id: sc.id } })).map((t: any) => [t.name, t.status]).sort();
  expect(statuses).toEqual([['Alpha', 'done'], ['Beta', 'done'], ['Gamma', 'new']]);

  await page.getByLabel('Select Mobile app').check();
  await bar.getByRole('button', { name: 'Delete…' }).click();
  await page.getByRole('dialog', { name: 'Delete selected rows' }).getByRole('button', { name: 'Delete' }).click();
  await expect(label('Mobile app')).toHaveCount(0);
  expect((await api.get('/api/projects', { query: { scenario_id: sc.id } })).map((p: any) => p.name)).toEqual(['Website']);

  await bar.getByRole('button', { name: 'Done' }).click();
  await page.keyboard.press('Control+z');
  await expect(label('Gamma')).toBeVisible();
  expect((await api.get('/api/tasks', { query: { scenario_id: sc.id } })).map((t: any) => t.name).sort()).toEqual(['Alpha', 'Beta', 'Gamma']);
});

test('gantt: the selected task moves up among its siblings and keeps its place after a reload', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Order') } });
  const web = await api.post('/api/projects', { body: { name: 'Website', scenario_id: sc.id } });
  for (const name of ['First', 'Second', 'Third'])
    await api.post('/api/tasks', { body: { name, project_id: web.id, start_date: '2027-03-01', end_date: '2027-03-05' } });
  await openGantt(page, sc.id);
  const names = () => page.locator('.glabel.task .gname').allTextContents();
  await expect.poll(names).toEqual(['First', 'Second', 'Third']);

  await page.locator('.glabel', { hasText: 'Third' }).click();
  await page.getByRole('button', { name: 'Move up' }).click();
  await expect.poll(names).toEqual(['First', 'Third', 'Second']);
  const stored = (await api.get('/api/tasks', { query: { project_id: web.id } })).sort((a: any, b: any) => a.sort_order - b.sort_order);
  expect(stored.map((t: any) => t.name)).toEqual(['First', 'Third', 'Second']);
  await page.reload();
  await expect.poll(names).toEqual(['First', 'Third', 'Second']);
});
