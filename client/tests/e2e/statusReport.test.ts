import type { Page } from '@playwright/test';
import { expect, test, unique } from '../support/fixtures';

async function openScenario(page: Page, id: number, view: string) {
  await page.goto('/');
  await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), id);
  await page.goto(`/#/${view}`);
  await page.reload();
}

test('the portfolio shows each project’s health and its status report with the notes changed since the last one', async ({
  page,
  api,
}) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Health') } });
  const alpha = await api.post('/api/projects', { body: { name: 'Alpha', scenario_id: sc.id, start_date: '2026-01-05', end_date: '2099-12-31' } });
  const beta = await api.post('/api/projects', { body: { name: 'Beta', scenario_id: sc.id, status: 'off_track', start_date: '2026-01-05', end_date: '2099-12-31' } });
  await api.post('/api/projects/{pid}/notes', {
    path: { pid: alpha.id },
    body: { title: 'Kick-off held', category: 'meeting', note_date: '2026-01-06', body_markdown: 'All agreed.' },
  });

  await openScenario(page, sc.id, 'portfolio');
  const tiles = page.getByRole('region', { name: 'Project health' });
  await expect(tiles).toContainText('2 projects · 1 behind');
  await expect(tiles.locator('[data-tile="behind"] strong')).toHaveText('1');
  await expect(tiles.locator('[data-tile="projects"] strong')).toHaveText('2');
  await expect(page.locator(`tr[data-project="${beta.id}"] [data-col="health"]`)).toContainText('behind');
  await expect(page.locator(`tr[data-project="${alpha.id}"] [data-col="health"]`)).toContainText('on track');

  // The first report covers every note.
  await page.getByRole('button', { name: 'Status report of Alpha' }).click();
  const report = page.getByRole('region', { name: 'Status report' });
  await expect(report).toContainText('Status report — Alpha');
  await expect(report.getByRole('heading', { name: 'All notes' })).toBeVisible();
  await expect(report.getByRole('table', { name: 'Notes changed' })).toContainText('Kick-off held');
  await expect(report.getByRole('heading', { name: 'Summary' })).toBeVisible();
  await expect(report).toContainText('Alpha is on track');
  await page.screenshot({ path: 'test-results/status-report-first.png', fullPage: true });

  // A note written afterwards is all the next report lists.
  await api.post('/api/projects/{pid}/notes', {
    path: { pid: alpha.id },
    body: { title: 'Go with vendor A', category: 'decision', note_date: '2026-01-07' },
  });
  await report.getByRole('button', { name: 'Report again' }).click();
  await expect(report.getByRole('heading', { name: 'Notes since last report' })).toBeVisible();
  const changed = report.getByRole('table', { name: 'Notes changed' });
  await expect(changed).toContainText('Go with vendor A');
  await expect(changed).not.toContainText('Kick-off held');
  await expect(report.getByRole('heading', { name: 'Latest decisions' })).toBeVisible();
  await page.screenshot({ path: 'test-results/status-report-since.png', fullPage: true });

  // Nothing changed since: the report says so.
  await report.getByRole('button', { name: 'Report again' }).click();
  await expect(report).toContainText('No note was added or changed since the last report.');
  await report.getByRole('button', { name: 'Close the status report' }).click();
  await expect(report).toHaveCount(0);
});
