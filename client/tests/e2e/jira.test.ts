// The project's Jira binding against a small loopback fake of the tracker: connect once (the
// token is then only shown as set), add a filter, sync now and see the result and the history.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { expect, test } from '@playwright/test';
import { Api } from '../support/fixtures';
import { startServer } from '../support/server';

const TOKEN = 'journey-token-9a8b';

// Answers "myself" and the classic search with two issues, for the journey's token only.
function fakeJira(): Promise<{ url: string; server: Server; searches: () => number }> {
  let searches = 0;
  const issues = [
    { key: 'APO-1', fields: { summary: 'Launch', issuetype: { name: 'Epic' } } },
    { key: 'APO-2', fields: { summary: 'Build the rocket', issuetype: { name: 'Story' }, customfield_10014: 'APO-1' } },
  ];
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://x');
    res.setHeader('Content-Type', 'application/json');
    if (req.headers.authorization !== `Bearer ${TOKEN}`) {
      res.statusCode = 401;
      res.end('{}');
      return;
    }
    if (url.pathname === '/rest/api/2/myself') {
      res.end(JSON.stringify({ displayName: 'Pat Doe', emailAddress: 'pat@example.com' }));
    } else if (url.pathname === '/rest/api/2/search') {
      searches++;
      res.end(JSON.stringify({ startAt: 0, maxResults: 100, total: issues.length, issues }));
    } else if (url.pathname === '/rest/tempo-timesheets/4/worklogs') {
      res.end('[]');
    } else {
      res.statusCode = 404;
      res.end('{}');
    }
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({ url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, server, searches: () => searches }),
    ),
  );
}

test('a project connects to Jira once, keeps the token hidden, syncs on demand and lists the run', async ({ page }) => {
  const jira = await fakeJira();
  const app = await startServer({ QUORVIN_INTEGRATIONS_LOOPBACK: '1' });
  try {
    const api = new Api(app.url);
    await api.post('/api/onboarding/complete');
    const sc = await api.post('/api/scenarios', { body: { name: 'Jira journey' } });
    await api.post('/api/projects', { body: { name: 'Apollo', scenario_id: sc.id } });
    await page.goto(app.url + '/');
    await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), sc.id);
    await page.goto(app.url + '/#/gantt');
    await page.reload();

    await page.locator('.glabel.project', { hasText: 'Apollo' }).dblclick();
    await page.getByRole('dialog', { name: 'Edit project: Apollo' }).getByRole('button', { name: 'Connect to Jira…' }).click();
    const d = page.getByRole('dialog', { name: 'Jira: Apollo' });
    await d.getByLabel('Jira URL').fill(jira.url);
    await d.getByLabel('Personal access token').fill('wrong');
    await d.getByRole('button', { name: 'Test connection' }).click();
    await expect(d.getByText('Invalid PAT (HTTP 401). Check your Personal Access Token.')).toBeVisible();
    await d.getByLabel('Personal access token').fill(TOKEN);
    await d.getByRole('button', { name: 'Test connection' }).click();
    await expect(d.getByText('Connected as Pat Doe')).toBeVisible();
    await d.getByLabel('JQL filter').fill('project = APO');
    await d.getByRole('button', { name: 'Connect', exact: true }).click();

    // Entered once: from now on only shown as set.
    await expect(d.getByText(`Set (****${TOKEN.slice(-4)})`, { exact: false }).first()).toBeVisible();
    await expect(d.getByLabel('Personal access token')).toHaveValue('');
    expect(await page.content()).not.toContain(TOKEN);

    await d.getByPlaceholder('Label').fill('Second');
    await d.getByPlaceholder('JQL').fill('project = GEM');
    await d.getByRole('button', { name: 'Add filter' }).click();
    await expect(d.locator('.jira-filters li')).toHaveCount(2);
    // Each filter's Test says how many issues it finds.
    await d.locator('.jira-filters li').first().getByRole('button', { name: 'Test' }).click();
    await expect(d.locator('.jira-filters li').first().locator('.jira-count')).toHaveText('2 issue(s)');
    await d.getByRole('checkbox', { name: 'Second' }).uncheck();

    await d.getByRole('button', { name: 'Sync now' }).click();
    await expect(d.locator('.jira-summary')).toHaveText(
      '1 filter(s) run; 1 epics created; 0 epics updated; 1 tasks created; 0 tasks updated',
    );
    await expect(d.locator('.jira-history li')).toHaveCount(1);
    await expect(d.locator('.jira-history li').first()).toContainText('(manual)');
    expect(jira.searches()).toBe(2);  // the filter test and the sync
    const tasks = await api.get('/api/tasks', { query: { project_id: (await api.get('/api/projects'))[0].id } });
    expect(tasks.map((t) => t.name)).toContain('Build the rocket');
    // In the Gantt the imported task carries its key.
    await page.reload();
    await expect(page.locator('.glabel', { hasText: 'Build the rocket' }).locator('.jira-key')).toHaveText('APO-2');
  } finally {
    await app.stop();
    jira.server.close();
  }
});
