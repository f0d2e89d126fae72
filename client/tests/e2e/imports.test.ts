import { expect, test, unique } from '../support/fixtures';

// An export as a spreadsheet program writes it: a byte-order mark, semicolons, decimal commas, a
// quoted newline and empty trailing columns.
const exportedCsv =
  '\ufeffPerson;Mail;Project;Task;Start;End;Year;Month;Plan PD;;\r\n' +
  'Ada Lovelace;ada@example.org;Apollo;"Engine\ndesign";02.03.2026;13.03.2026;2026;3;4,5;;\r\n' +
  'Bob Byte;;Apollo;"Engine\ndesign";;;2026;4;2;;\r\n' +
  ';;;;;;;;;;\r\n';

test('imports: a CSV table mapped column by column, the map saved, the import undone', async ({ page, api }) => {
  const name = unique('Import CSV');
  const sc = await api.post('/api/scenarios', { body: { name } });
  const old = await api.post('/api/projects', { body: { name: 'Old project', scenario_id: sc.id } });

  await page.goto('/');
  await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), sc.id);
  await page.goto('/#/gantt');
  await page.reload();

  await page.getByRole('button', { name: 'Import…' }).click();
  const dialog = page.getByRole('dialog', { name: `Import into “${name}”` });
  await dialog.locator('input[name="csv"]').setInputFiles({
    name: 'export.csv',
    mimeType: 'text/csv',
    buffer: Buffer.from(exportedCsv, 'utf8'),
  });
  await expect(dialog.getByText('2 row(s), 9 column(s)')).toBeVisible();
  await expect(dialog.getByRole('table', { name: 'First rows' }).getByRole('cell', { name: 'Ada Lovelace' })).toBeVisible();

  const map: Record<string, string> = {
    Person: 'Employee · Name',
    Mail: 'Employee · Email',
    Project: 'Project · Name',
    Task: 'Task · Name',
    Start: 'Task · Start date (YYYY-MM-DD)',
    End: 'Task · End date (YYYY-MM-DD)',
    Year: 'Allocation · Year',
    Month: 'Allocation · Month (1-12)',
    'Plan PD': 'Plan PD (booked as allocation task)',
  };
  for (const [column, field] of Object.entries(map)) await dialog.getByLabel(`Field for ${column}`).selectOption({ label: field });

  const mapName = unique('Monthly export');
  await dialog.getByLabel('Map name').fill(mapName);
  await dialog.getByRole('button', { name: 'Save map' }).click();
  await expect(dialog.getByText(`Saved the map as “${mapName}”.`)).toBeVisible();
  const saved = (await api.get('/api/csv-import/mappings')).find((m) => m.name === mapName);
  expect((saved!.column_map as Record<string, string>).Project).toBe('project.name');

  await dialog.getByRole('button', { name: 'Check' }).click();
  const summary = dialog.getByLabel('Dry run');
  await expect(summary).toContainText('Will create 1 project(s), 0 epic(s), 1 task(s), 2 people and allocations over 2 month(s).');
  await page.screenshot({ path: 'test-results/import-csv-map.png' });

  await dialog.getByRole('button', { name: 'Import', exact: true }).click();
  await expect(dialog.getByLabel('Import result')).toContainText('Imported.');
  await page.screenshot({ path: 'test-results/import-csv-result.png' });
  await dialog.getByRole('button', { name: 'Done' }).click();

  const projects = await api.get('/api/projects', { query: { scenario_id: sc.id } });
  expect(projects.map((p) => p.name)).toEqual(['Apollo']);
  const tasks = await api.get('/api/tasks', { query: { scenario_id: sc.id } });
  expect(tasks.find((t) => t.name === 'Engine\ndesign')!.start_date).toBe('2026-03-02');
  const people = await api.get('/api/employees', { query: { scenario_id: sc.id } });
  expect(people.map((e) => e.name).sort()).toEqual(['Ada Lovelace', 'Bob Byte']);

  // One press of Undo brings back what the scenario held.
  await page.getByRole('button', { name: 'Undo' }).click();
  await expect(page.getByRole('status').filter({ hasText: 'Undone' })).toBeVisible();
  const back = await api.get('/api/projects', { query: { scenario_id: sc.id } });
  expect(back.map((p) => p.name)).toEqual([old.name]);
});

const workbook =
  'Investition,,Personaleinsatz,01.2026,,KW10.2026\n' +
  'Thema,Typ,Ressource,Zuordnung,Ist-Aufwand,Zuordnung\n' +
  'Apollo,Intern,Ada,10,2,"1,5"\n' +
  'Zeus,,Bob,4,,\n';

test('imports: an allocations workbook previewed, then merged and topped up into allocation tasks', async ({ page, api }) => {
  const name = unique('Import workbook');
  const sc = await api.post('/api/scenarios', { body: { name } });
  await page.route('**/static/config.json', (route) =>
    route.fulfill({ contentType: 'application/json', body: JSON.stringify({ importers: { 'allocations-csv': true } }) }),
  );
  await page.goto('/');
  await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), sc.id);
  await page.goto('/#/utilization');
  await page.reload();

  await page.getByRole('button', { name: 'Import…' }).click();
  const dialog = page.getByRole('dialog', { name: `Import into “${name}”` });
  await dialog.getByRole('tab', { name: 'Allocations workbook' }).click();
  await dialog.locator('input[name="workbook"]').setInputFiles({
    name: 'allocations.csv',
    mimeType: 'text/csv',
    buffer: Buffer.from(workbook, 'utf8'),
  });
  const preview = dialog.getByLabel('Workbook preview');
  await expect(preview).toContainText('Investition_Thema');
  await expect(preview).toContainText('2 monthly, 1 weekly (01.2026 – 01.2026)');
  await expect(preview).toContainText('Apollo, Zeus');
  await page.screenshot({ path: 'test-results/import-workbook-preview.png' });

  await dialog.getByRole('button', { name: 'Import', exact: true }).click();
  await expect(dialog.getByLabel('Import result')).toContainText('2 new project(s), 2 new people');
  await expect(dialog.getByLabel('Import result')).toContainText('2 allocation task(s)');
  await dialog.getByRole('button', { name: 'Done' }).click();

  const tasks = await api.get('/api/tasks', { query: { scenario_id: sc.id } });
  expect(tasks.map((t) => [t.name, t.estimated_pd]).sort()).toEqual([
    ['Allocation — Ada', 11.5],
    ['Allocation — Bob', 4],
  ]);
  await page.getByRole('button', { name: 'Undo' }).click();
  await expect(page.getByRole('status').filter({ hasText: 'Undone' })).toBeVisible();
  expect(await api.get('/api/tasks', { query: { scenario_id: sc.id } })).toEqual([]);
});
