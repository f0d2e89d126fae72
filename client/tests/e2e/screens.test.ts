import type { Page } from '@playwright/test';
import { createServer, type Server } from 'node:http';
import { startServer } from '../support/server';
import { expect, test, unique } from '../support/fixtures';

async function openScenario(page: Page, id: number, view: string) {
  await page.goto('/');
  await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), id);
  await page.goto(`/#/${view}`);
  await page.reload();
}

test('an epic waits for epics picked by name, from its own project and another', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Epic deps') } });
  const web = await api.post('/api/projects', { body: { name: 'Web', scenario_id: sc.id } });
  const app = await api.post('/api/projects', { body: { name: 'App', scenario_id: sc.id } });
  const design = await api.post('/api/epics', { body: { name: 'Design', project_id: web.id, start_date: '2027-03-01', end_date: '2027-03-12' } });
  const api2 = await api.post('/api/epics', { body: { name: 'API', project_id: app.id, start_date: '2027-03-01', end_date: '2027-03-05' } });
  const build = await api.post('/api/epics', { body: { name: 'Build', project_id: web.id, start_date: '2027-03-01', end_date: '2027-03-05' } });
  await openScenario(page, sc.id, 'gantt');

  await page.locator('.glabel.epic', { hasText: 'Build' }).dblclick();
  const d = page.getByRole('dialog', { name: 'Edit epic: Build' });
  const add = d.getByLabel('Add predecessor epic');
  // The epic itself is never offered; the others are grouped by their project.
  await expect(add.locator('optgroup[label="Web"] option')).toHaveText(['Design']);
  await expect(add.locator('optgroup[label="App"] option')).toHaveText(['API']);
  await add.selectOption({ label: 'Design' });
  await add.selectOption({ label: 'API' });
  await expect(d.getByLabel('Predecessor epics')).toContainText('Design');
  await expect(d.getByLabel('Predecessor epics')).toContainText('API · App');
  await d.getByRole('button', { name: 'Remove predecessor API' }).click();
  await d.getByRole('button', { name: 'Save' }).click();
  await expect(d).toBeHidden();

  const stored = (await api.get('/api/epics', { query: { project_id: web.id } })).find((e) => e.id === build.id)!;
  expect(stored.dependencies).toBe(String(design.id));
  // An epic may start on the day its predecessor ends: Build moves to 12 March, its length kept.
  expect([stored.start_date, stored.end_date]).toEqual(['2027-03-12', '2027-03-16']);
  const app2 = (await api.get('/api/epics', { query: { project_id: app.id } })).find((e) => e.id === api2.id)!;
  expect(app2.start_date).toBe('2027-03-01');
});

// A loopback stand-in for the public holiday feed: two countries, one with regional holidays.
async function fakeHolidayFeed(): Promise<{ server: Server; url: string }> {
  const server = createServer((req, res) => {
    res.setHeader('Content-Type', 'application/json');
    if (req.url === '/AvailableCountries') {
      res.end(JSON.stringify([{ countryCode: 'DE', name: 'Germany' }, { countryCode: 'AT', name: 'Austria' }]));
    } else if (/^\/PublicHolidays\/\d{4}\/DE$/.test(req.url ?? '')) {
      const y = req.url!.split('/')[2];
      res.end(
        JSON.stringify([
          { date: `${y}-01-01`, localName: 'Neujahr', name: "New Year's Day", global: true, counties: null },
          { date: `${y}-01-06`, localName: 'Heilige Drei Könige', name: 'Epiphany', global: false, counties: ['DE-BY', 'DE-BW'] },
        ]),
      );
    } else if (/^\/PublicHolidays\/\d{4}\/AT$/.test(req.url ?? '')) {
      res.end(JSON.stringify([{ date: '2027-10-26', localName: 'Nationalfeiertag', name: 'National Day', global: true, counties: null }]));
    } else {
      res.statusCode = 404;
      res.end('[]');
    }
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
  const addr = server.address();
  return { server, url: `http://127.0.0.1:${typeof addr === 'object' && addr ? addr.port : 0}` };
}

test('the holiday country and region are picked from the feed’s lists and stored as codes', async ({ page }) => {
  const feed = await fakeHolidayFeed();
  const own = await startServer({ QUORVIN_HOLIDAYS_URL: feed.url });
  try {
    await fetch(`${own.url}/api/onboarding/complete`, { method: 'POST' });
    await page.goto(`${own.url}/#/settings`);
    const country = page.getByLabel('Holiday country');
    await expect(country.locator('option')).toHaveText(['No public holidays', 'Austria (AT)', 'Germany (DE)']);
    await country.selectOption({ label: 'Germany (DE)' });
    const region = page.getByLabel('Holiday region');
    await expect(region.locator('option')).toHaveText(['The whole country', 'DE-BW', 'DE-BY']);
    await region.selectOption('DE-BY');
    await page.getByRole('button', { name: 'Save and fetch' }).click();
    await expect(page.getByText(/^Fetched \d{4}: 2/)).toBeVisible();
    const settings = await (await fetch(`${own.url}/api/settings`)).json();
    expect([settings.holiday_country, settings.holiday_subdivision]).toEqual(['DE', 'DE-BY']);

    // A country without regional holidays offers no region.
    await country.selectOption({ label: 'Austria (AT)' });
    await expect(region).toBeHidden();
  } finally {
    await own.stop();
    feed.server.close();
  }
});

test('deleting a person shows their work first and can hand it to someone else', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Person delete') } });
  const temp = await api.post('/api/employees', { body: { name: 'Temp Hire', scenario_id: sc.id } });
  const kim = await api.post('/api/employees', { body: { name: 'Kim Park', scenario_id: sc.id } });
  await api.post('/api/employees', { body: { name: 'Idle Ivo', scenario_id: sc.id } });
  const p = await api.post('/api/projects', { body: { name: 'Harbour', scenario_id: sc.id } });
  const t = await api.post('/api/tasks', { body: { name: 'Survey', project_id: p.id, start_date: '2027-03-01', end_date: '2027-03-12' } });
  await api.post('/api/assignments', { body: { task_id: t.id, employee_id: temp.id, allocation: 50 } });
  await openScenario(page, sc.id, 'people');

  // Somebody without work: the dialog says so and deletes at once.
  await page.getByRole('button', { name: 'Idle Ivo', exact: true }).click();
  await page.getByRole('dialog', { name: 'Edit Idle Ivo' }).getByRole('button', { name: 'Delete' }).click();
  const idle = page.getByRole('dialog', { name: 'Delete Idle Ivo' });
  await expect(idle).toContainText('no assignments and no booked actuals');
  await idle.getByRole('button', { name: 'Delete Idle Ivo' }).click();
  await expect(idle).toBeHidden();

  await page.getByRole('button', { name: 'Temp Hire', exact: true }).click();
  await page.getByRole('dialog', { name: 'Edit Temp Hire' }).getByRole('button', { name: 'Delete' }).click();
  const d = page.getByRole('dialog', { name: 'Delete Temp Hire' });
  await expect(d).toContainText('their place on 1 task');
  await expect(d).toContainText('Survey · Harbour · 2027-03-01 – 2027-03-12');
  // Cancel keeps everyone.
  await d.getByRole('button', { name: 'Cancel' }).click();
  expect((await api.get('/api/employees', { query: { scenario_id: sc.id } })).map((e: any) => e.name).sort()).toEqual(['Kim Park', 'Temp Hire']);

  await page.getByRole('button', { name: 'Temp Hire', exact: true }).click();
  await page.getByRole('dialog', { name: 'Edit Temp Hire' }).getByRole('button', { name: 'Delete' }).click();
  await d.getByLabel('Hand this work to').selectOption({ label: 'Kim Park' });
  await d.getByRole('button', { name: 'Hand over to Kim Park and delete' }).click();
  await expect(d).toBeHidden();
  await expect(page.locator(`tr[data-employee="${temp.id}"]`)).toHaveCount(0);
  const [a] = await api.get('/api/assignments', { query: { task_id: t.id } });
  expect([a.employee_id, a.allocation]).toEqual([kim.id, 50]);
});

test('a project gets a manager and labels in its dialog; the portfolio labels and leaves out several at once; dashboards follow', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Project labels') } });
  const lea = await api.post('/api/employees', { body: { name: 'Lea Lund', scenario_id: sc.id } });
  const team = await api.post('/api/labels', { body: { name: 'Team North', scenario_id: sc.id } });
  const ops = await api.post('/api/labels', { body: { name: 'Ops', scenario_id: sc.id } });
  const alpha = await api.post('/api/projects', { body: { name: 'Alpha', scenario_id: sc.id } });
  const beta = await api.post('/api/projects', { body: { name: 'Beta', scenario_id: sc.id } });
  const gamma = await api.post('/api/projects', { body: { name: 'Gamma', scenario_id: sc.id } });
  await openScenario(page, sc.id, 'gantt');

  await page.locator('.glabel.project', { hasText: 'Alpha' }).dblclick();
  const d = page.getByRole('dialog', { name: 'Edit project: Alpha' });
  await d.getByLabel('Manager').selectOption({ label: 'Lea Lund' });
  await d.getByRole('checkbox', { name: 'Team North' }).check();
  // Nothing is written before Save.
  expect((await api.get('/api/projects', { query: { scenario_id: sc.id } })).find((p) => p.id === alpha.id)!.labels).toEqual([]);
  await d.getByRole('button', { name: 'Save' }).click();
  await expect(d).toBeHidden();
  const stored = (await api.get('/api/projects', { query: { scenario_id: sc.id } })).find((p) => p.id === alpha.id)!;
  expect([stored.manager_id, stored.labels.map((l) => l.name)]).toEqual([lea.id, ['Team North']]);

  await page.getByRole('link', { name: 'Portfolio' }).click();
  await page.getByRole('checkbox', { name: 'Select Beta' }).check();
  await page.getByRole('checkbox', { name: 'Select Gamma' }).check();
  const bar = page.getByRole('toolbar', { name: 'Selected projects' });
  await expect(bar).toContainText('2 projects selected');
  await bar.getByLabel('Give the selected projects a label').selectOption({ label: 'Ops' });
  await expect(bar).toBeHidden();
  await page.getByRole('checkbox', { name: 'Select Gamma' }).check();
  await bar.getByRole('button', { name: 'Leave out of the figures' }).click();
  await expect(page.locator(`tr[data-project="${gamma.id}"]`)).toContainText('(ignored)');
  const after = new Map((await api.get('/api/projects', { query: { scenario_id: sc.id } })).map((p: any) => [p.id, p]));
  expect([beta.id, gamma.id].map((id) => [(after.get(id) as any).labels.map((l: any) => l.id), (after.get(id) as any).ignored])).toEqual([
    [[ops.id], false],
    [[ops.id], true],
  ]);

  // The label's dashboard leaves the ignored project out; its projects lead on to theirs.
  await page.locator(`tr[data-project="${beta.id}"]`).getByRole('link', { name: 'Ops' }).click();
  const dash = page.getByRole('dialog', { name: 'Ops' });
  await expect(dash.getByRole('table', { name: 'Projects' }).locator('tbody tr')).toHaveText([/Beta/]);
  await dash.getByRole('link', { name: 'Beta' }).click();
  await expect(page.getByRole('dialog', { name: 'Beta' })).toContainText('Project dashboard');
  await page.goBack();
  await expect(page.getByRole('dialog', { name: 'Ops' })).toBeVisible();
  expect(team.id).toBeGreaterThan(0);
});

test('the audit log purges rows past a row limit set on its page', async ({ page, api }) => {
  try {
    const sc = await api.post('/api/scenarios', { body: { name: unique('Audit purge') } });
    for (const name of ['One', 'Two', 'Three']) await api.post('/api/projects', { body: { name, scenario_id: sc.id } });
    await page.goto('/#/audit');
    const section = page.getByRole('region', { name: 'Audit retention' });
    const before = (await api.get('/api/audit/stats')).count;
    await expect(section).toContainText(`${before} rows in the log`);
    await section.getByLabel('Keep at most (rows)').fill('2');
    await section.getByRole('button', { name: 'Save the limits and purge now' }).click();
    // Writing the limit adds a row of its own before the purge runs.
    await expect(section).toContainText(`Purged ${before - 1} rows: 0 older than the age limit, ${before - 1} over the row limit.`);
    expect((await api.get('/api/audit/stats')).count).toBe(2);
  } finally {
    await api.put('/api/settings/{key}', { path: { key: 'audit_log_retention_max_rows' }, body: { value: '0' } });
  }
});
