import { expect, test, unique } from '../support/fixtures';

test('compare: a clone with a slipped project and more effort shows the shift, the Plan and cost differences, and opens either side', async ({
  page,
  api,
}) => {
  const name = unique('Compare');
  const sc = await api.post('/api/scenarios', { body: { name } });
  const project = await api.post('/api/projects', { body: { name: 'Launch', scenario_id: sc.id, start_date: '2027-03-01', end_date: '2027-04-30' } });
  await api.post('/api/projects', { body: { name: 'Steady', scenario_id: sc.id, start_date: '2027-03-01', end_date: '2027-03-31' } });
  const ada = await api.post('/api/employees', { body: { name: 'Ada', scenario_id: sc.id } });
  const task = await api.post('/api/tasks', {
    body: { name: 'Build', project_id: project.id, start_date: '2027-03-01', end_date: '2027-03-26', estimated_pd: 10 },
  });
  await api.post('/api/assignments', { body: { task_id: task.id, employee_id: ada.id, allocation: 100 } });

  const clone = await api.post('/api/scenarios/{sid}/clone', { path: { sid: sc.id } });
  const cloned = (await api.get('/api/projects', { query: { scenario_id: clone.id } })).find((p: any) => p.name === 'Launch')!;
  await api.post('/api/projects/{pid}/shift', { path: { pid: cloned.id }, body: { days: 7 } });
  const clonedTask = (await api.get('/api/tasks', { query: { scenario_id: clone.id } })).find((t: any) => t.name === 'Build')!;
  await api.put('/api/tasks/{tid}', { path: { tid: clonedTask.id }, body: { estimated_pd: 14 } });

  await page.goto('/');
  await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), sc.id);
  await page.goto('/#/versions');
  await page.reload();

  await page.getByLabel('Compare with').selectOption({ label: clone.name });
  const projects = page.getByRole('table', { name: 'Project differences' });
  const launch = projects.getByRole('row', { name: /Launch/ });
  await expect(launch).toContainText('Changed');
  await expect(launch).toContainText('+7 d');
  await expect(launch).toContainText('+4.0');
  // Differences only: the untouched project is left out until asked for.
  await expect(projects.getByRole('row', { name: /Steady/ })).toHaveCount(0);
  await page.getByLabel('Differences only').uncheck();
  await expect(projects.getByRole('row', { name: /Steady/ })).toContainText('Same');

  const people = page.getByRole('table', { name: 'Plan differences per person' });
  await expect(people.getByRole('row', { name: /Ada/ })).toContainText('+4.0');
  const totals = page.getByRole('table', { name: 'Compare totals' });
  await expect(totals.getByRole('row', { name: /Plan PD/ })).toContainText('10.0');
  await expect(totals.getByRole('row', { name: /Plan PD/ })).toContainText('14.0');
  await page.locator('section.compare').screenshot({ path: 'test-results/compare.png' });

  await launch.getByRole('button', { name: 'Open right' }).click();
  await expect(page).toHaveURL(/#gantt/);
  await expect.poll(() => page.evaluate(() => localStorage.getItem('quorvin.scenario'))).toBe(String(clone.id));
});

test('compare: a snapshot against the plan after a project was deleted', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Compare snap') } });
  const gone = await api.post('/api/projects', { body: { name: 'Dropped', scenario_id: sc.id, start_date: '2027-05-03', end_date: '2027-05-28' } });
  await api.post('/api/scenarios/{sid}/snapshots', { path: { sid: sc.id }, body: { name: 'Before the cut' } });
  await api.del('/api/projects/{pid}', { path: { pid: gone.id } });

  await page.goto('/');
  await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), sc.id);
  await page.goto('/#/versions');
  await page.reload();
  await page.getByRole('table', { name: 'Snapshots' }).getByRole('row', { name: /Before the cut/ }).getByRole('button', { name: 'Compare' }).click();
  const row = page.getByRole('table', { name: 'Project differences' }).getByRole('row', { name: /Dropped/ });
  await expect(row).toContainText('Only right');
  await expect(page.getByRole('table', { name: 'Compare totals' })).toContainText('Before the cut');
  // Comparing left no scratch scenario behind.
  expect((await api.get('/api/scenarios')).filter((s: any) => s.name.startsWith('(comparing'))).toHaveLength(0);
});
