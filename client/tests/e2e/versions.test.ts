import { expect, test, unique } from '../support/fixtures';

test('versions: a snapshot pinned as baseline shows ghost bars, a restore brings back its dates, a clone copies the scenario, exports download', async ({
  page,
  api,
}) => {
  const name = unique('Versions');
  const sc = await api.post('/api/scenarios', { body: { name } });
  const project = await api.post('/api/projects', { body: { name: 'Launch', scenario_id: sc.id, start_date: '2027-03-01', end_date: '2027-03-31' } });
  const task = await api.post('/api/tasks', { body: { name: 'Write', project_id: project.id, start_date: '2027-03-01', end_date: '2027-03-05' } });

  await page.goto('/');
  await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), sc.id);
  await page.goto('/#/versions');
  await page.reload();

  await page.getByRole('button', { name: 'Take snapshot' }).click();
  const take = page.getByRole('dialog', { name: 'Take snapshot' });
  await take.getByLabel('Name', { exact: true }).fill('Before the slip');
  await take.getByRole('button', { name: 'Take snapshot' }).click();
  await expect(take).toBeHidden();
  const row = page.getByRole('table', { name: 'Snapshots' }).getByRole('row', { name: /Before the slip/ });
  await row.getByRole('button', { name: 'Pin as baseline' }).click();
  await expect(row.getByText('Baseline', { exact: true })).toBeVisible();
  const baseline = await api.get('/api/scenarios/{sid}/baseline', { path: { sid: sc.id } });
  expect(baseline.snapshot!.name).toBe('Before the slip');
  expect(baseline.tasks[String(task.id)].start_date).toBe('2027-03-01');

  // The plan slips; the Gantt shows where the baseline had the task.
  await api.put('/api/tasks/{tid}', { path: { tid: task.id }, body: { start_date: '2027-03-08', end_date: '2027-03-12' } });
  await page.getByRole('link', { name: 'Gantt' }).click();
  await expect.poll(() => page.evaluate(() => (window as any).__qvGantt?.baselineBars ?? 0)).toBeGreaterThan(0);
  // The toolbar says what the grey lines under the bars are.
  await expect(page.locator('.ghost-legend')).toHaveText('baseline');
  await expect(page.locator('.ghost-legend')).toHaveAttribute('title', /pinned baseline/);

  await page.getByRole('link', { name: 'Versions' }).click();
  await row.getByRole('button', { name: 'Restore…' }).click();
  const restoring = page.getByRole('dialog', { name: 'Restore snapshot' });
  // Restoring unpins the baseline: said before, and again after.
  await expect(restoring).toContainText('The baseline “Before the slip” is unpinned by the restore');
  await restoring.getByRole('button', { name: 'Restore' }).click();
  await expect(page.getByRole('status').filter({ hasText: 'Restored' })).toContainText('the baseline was unpinned');
  expect((await api.get('/api/scenarios/{sid}/baseline', { path: { sid: sc.id } })).snapshot).toBeNull();
  const restored = (await api.get('/api/tasks', { query: { scenario_id: sc.id } })).find((t: any) => t.name === 'Write')!;
  expect([restored.start_date, restored.end_date]).toEqual(['2027-03-01', '2027-03-05']);

  const download = page.waitForEvent('download');
  await page.getByRole('link', { name: 'Excel workbook' }).click();
  expect((await download).suggestedFilename()).toMatch(/^Versions.*_\d{4}-\d{2}-\d{2}\.xlsx$/);

  await page.getByRole('button', { name: 'Clone' }).click();
  await expect(page.getByLabel('Scenario').locator('option:checked')).toHaveText(`${name} (Copy)`);
  const copy = (await api.get('/api/scenarios')).find((s: any) => s.name === `${name} (Copy)`)!;
  const copied = await api.get('/api/tasks', { query: { scenario_id: copy.id } });
  expect(copied.map((t: any) => [t.name, t.start_date])).toEqual([['Write', '2027-03-01']]);
});
