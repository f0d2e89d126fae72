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
  const sc = await api.post('/api/scenarios', { name: unique('Epic deps') });
  const web = await api.post('/api/projects', { name: 'Web', scenario_id: sc.id });
  const app = await api.post('/api/projects', { name: 'App', scenario_id: sc.id });
  const design = await api.post('/api/epics', { name: 'Design', project_id: web.id, start_date: '2027-03-01', end_date: '2027-03-12' });
  const api2 = await api.post('/api/epics', { name: 'API', project_id: app.id, start_date: '2027-03-01', end_date: '2027-03-05' });
  const build = await api.post('/api/epics', { name: 'Build', project_id: web.id, start_date: '2027-03-01', end_date: '2027-03-05' });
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

  const stored = (await api.get(`/api/epics?project_id=${web.id}`)).find((e: any) => e.id === build.id);
  expect(stored.dependencies).toBe(String(design.id));
  // An epic may start on the day its predecessor ends: Build moves to 12 March, its length kept.
  expect([stored.start_date, stored.end_date]).toEqual(['2027-03-12', '2027-03-16']);
  const app2 = (await api.get(`/api/epics?project_id=${app.id}`)).find((e: any) => e.id === api2.id);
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
