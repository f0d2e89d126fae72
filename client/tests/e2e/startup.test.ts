import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test } from '@playwright/test';
import { startServer } from '../support/server';
import { Api } from '../support/fixtures';

test('a new installation greets with the welcome wizard once; starting empty closes it for good', async ({ page }) => {
  const server = await startServer();
  try {
    await page.goto(server.url + '/');
    const welcome = page.getByRole('dialog', { name: 'Welcome to Quorvin' });
    await expect(welcome).toBeVisible();
    await welcome.getByRole('button', { name: 'Start empty' }).click();
    await expect(welcome).toBeHidden();
    expect(await new Api(server.url).get('/api/onboarding')).toEqual({ pending: false });
    await page.reload();
    await expect(page.getByRole('button', { name: 'Create a scenario' })).toBeVisible();
    await expect(welcome).toHaveCount(0);
  } finally {
    await server.stop();
  }
});

test('Plan typed by hand in an earlier version is offered for conversion into allocation tasks', async ({ page }) => {
  const dir = mkdtempSync(join(tmpdir(), 'quorvin-legacy-'));
  try {
    // A database as an earlier version left it: an allocation row carrying hand-typed Plan, and
    // no record yet of having looked for such rows.
    const first = await startServer({}, dir);
    const old = new Api(first.url);
    const sc = await old.post('/api/scenarios', { body: { name: 'Legacy' } });
    const emp = await old.post('/api/employees', { body: { name: 'Ada', scenario_id: sc.id } });
    const p = await old.post('/api/projects', { body: { name: 'Old project', scenario_id: sc.id, start_date: '2027-01-01', end_date: '2027-03-31' } });
    await first.stop();
    execFileSync('python3', [
      '-c',
      `import sqlite3,sys
c=sqlite3.connect(sys.argv[1])
c.execute("INSERT INTO project_allocations (project_id, employee_id, year, month, week, planned_pd, actual_pd, issue_actual_pd, assignment_pd) VALUES (?, ?, 2027, 2, 0, 7.5, 0, 0, 0)", (int(sys.argv[2]), int(sys.argv[3])))
c.execute("DELETE FROM settings WHERE key = 'planned_pd_conversion_v1'")
c.commit()`,
      join(dir, 'quorvin.db'),
      String(p.id),
      String(emp.id),
    ]);
    const server = await startServer({}, dir);
    try {
      const api = new Api(server.url);
      await api.post('/api/onboarding/complete');
      await page.goto(server.url + '/');
      const dialog = page.getByRole('dialog', { name: 'Plan from an earlier version' });
      await expect(dialog).toContainText('7.5 PD');
      await dialog.getByRole('button', { name: 'Convert into tasks' }).click();
      await expect(dialog).toBeHidden();
      await expect(page.getByRole('status').filter({ hasText: 'Converted into 1 allocation task(s)' })).toBeVisible();
      expect((await api.get('/api/legacy-plan')).state).toBe('none');
      const tasks = await api.get('/api/tasks', { query: { scenario_id: sc.id } });
      expect(tasks.map((t: any) => [t.allocation_for_employee_id, t.estimated_pd])).toEqual([[emp.id, 7.5]]);
    } finally {
      await server.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
