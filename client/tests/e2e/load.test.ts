import type { Page } from '@playwright/test';
import { expect, test, unique, type Api } from '../support/fixtures';

async function openScenario(page: Page, id: number, view: string) {
  await page.goto('/');
  await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), id);
  await page.goto(`/#/${view}`);
  await page.reload();
}

const iso = (d: Date) => d.toISOString().slice(0, 10);
// The month after the current one: inside the twelve months and the sixteen weeks the views open on.
function nextMonth() {
  const now = new Date();
  const first = new Date(Date.UTC(now.getFullYear(), now.getMonth() + 1, 1));
  const last = new Date(Date.UTC(first.getUTCFullYear(), first.getUTCMonth() + 1, 0));
  let workdays = 0;
  for (let d = new Date(first); d <= last; d.setUTCDate(d.getUTCDate() + 1)) if (d.getUTCDay() % 6 !== 0) workdays++;
  // The first Monday of the month starts a week that lies wholly inside it.
  const monday = new Date(first);
  while (monday.getUTCDay() !== 1) monday.setUTCDate(monday.getUTCDate() + 1);
  const key = iso(first).slice(0, 7);
  return { first: iso(first), last: iso(last), key, workdays, monday };
}

function isoWeekKey(monday: Date) {
  const thursday = new Date(monday);
  thursday.setUTCDate(thursday.getUTCDate() + 3);
  const jan1 = new Date(Date.UTC(thursday.getUTCFullYear(), 0, 1));
  const week = Math.floor((thursday.getTime() - jan1.getTime()) / 86400000 / 7) + 1;
  return `${thursday.getUTCFullYear()}-W${String(week).padStart(2, '0')}`;
}

// Ada (Backend and Design) plans 10 PD and Bob (Backend) 5 PD over the whole next month; Cy has
// no label and nothing planned.
async function team(api: Api, name: string) {
  const m = nextMonth();
  const sc = await api.post('/api/scenarios', { body: { name } });
  const ada = await api.post('/api/employees', { body: { name: 'Ada', scenario_id: sc.id, capacity: 100, role: 'Developer' } });
  const bob = await api.post('/api/employees', { body: { name: 'Bob', scenario_id: sc.id, capacity: 100, role: 'Developer' } });
  const cy = await api.post('/api/employees', { body: { name: 'Cy', scenario_id: sc.id, capacity: 100, role: 'Designer' } });
  const backend = await api.post('/api/labels', { body: { name: 'Backend', scenario_id: sc.id, color: '#2e90fa' } });
  const design = await api.post('/api/labels', { body: { name: 'Design', scenario_id: sc.id, color: '#ee46bc' } });
  await api.post('/api/employees/bulk-add-labels', { body: { employee_ids: [ada.id, bob.id], label_ids: [backend.id] } });
  await api.post('/api/employees/bulk-add-labels', { body: { employee_ids: [ada.id], label_ids: [design.id] } });
  // A label only projects carry: no group of people to show.
  await api.post('/api/labels', { body: { name: 'Cost centre', scenario_id: sc.id, color: '#667085' } });
  const p = await api.post('/api/projects', { body: { name: 'Platform', scenario_id: sc.id } });
  for (const [who, pd] of [
    [ada, 10],
    [bob, 5],
  ] as const) {
    const t = await api.post('/api/tasks', { body: { name: `Work of ${who.name}`, project_id: p.id, start_date: m.first, end_date: m.last, estimated_pd: pd } });
    await api.post('/api/assignments', { body: { task_id: t.id, employee_id: who.id, allocation: 100 } });
  }
  return { sc, ada, bob, cy, backend, design, m };
}

test('the heatmap groups people by label with group totals, then shows weeks', async ({ page, api }) => {
  const { sc, ada, backend, design, m } = await team(api, unique('Teams'));
  await openScenario(page, sc.id, 'utilization');
  await expect(page.locator(`.hm-cell[data-emp="${ada.id}"][data-month="${m.key}"]`)).toBeVisible();

  await page.getByLabel('Group by').selectOption('label');
  const groups = page.locator('.load-grid .hm-group .hm-name strong');
  await expect(groups).toHaveText(['Backend', 'Design', 'No label']);
  // Backend: Ada's 10 and Bob's 5 PD against two people's workdays.
  const backendMonth = page.locator(`.hm-total[data-group="label:${backend.id}"][data-period="${m.key}"]`);
  await expect(backendMonth).toHaveAttribute('data-plan', '15.00');
  await expect(backendMonth).toHaveAttribute('data-capacity', (2 * m.workdays).toFixed(2));
  await expect(backendMonth).toHaveText(`${Math.round((15 / (2 * m.workdays)) * 100)}%`);
  await expect(page.locator(`.hm-total[data-group="label:${design.id}"][data-period="${m.key}"]`)).toHaveAttribute('data-plan', '10.00');
  // Ada is under both of her labels; everyone counts her once.
  await expect(page.locator(`.load-grid .hm-cell[data-emp="${ada.id}"][data-period="${m.key}"]`)).toHaveCount(2);
  await expect(page.locator(`.hm-everyone .hm-total[data-period="${m.key}"]`)).toHaveAttribute('data-plan', '15.00');
  await expect(page.locator('.load-note')).toContainText('counted in each of their groups');
  await page.screenshot({ path: 'test-results/heatmap-by-label.png' });
  // A closed group keeps its totals row; the grouping stays after a reload.
  await page.getByRole('button', { name: 'Close Backend' }).click();
  await expect(page.locator(`.load-grid .hm-cell[data-emp="${ada.id}"][data-period="${m.key}"]`)).toHaveCount(1);
  await expect(backendMonth).toHaveAttribute('data-plan', '15.00');
  await page.reload();
  await expect(page.getByLabel('Group by')).toHaveValue('label');
  await expect(page.locator(`.load-grid .hm-cell[data-emp="${ada.id}"][data-period="${m.key}"]`)).toHaveCount(2);

  await page.getByRole('button', { name: 'Week', exact: true }).click();
  const week = isoWeekKey(m.monday);
  await expect(page.locator('.load-grid .hm-head > div[data-period]')).toHaveCount(16);
  // A whole week of the month holds five of its workdays' Plan.
  const backendWeek = page.locator(`.hm-total[data-group="label:${backend.id}"][data-period="${week}"]`);
  await expect(backendWeek).toHaveAttribute('data-plan', ((15 * 5) / m.workdays).toFixed(2));
  await expect(backendWeek).toHaveAttribute('data-capacity', '10.00');
  await page.screenshot({ path: 'test-results/heatmap-weeks.png' });

  // Opening a week's cell shows the month it falls in.
  await page.locator(`.load-grid .hm-cell[data-emp="${ada.id}"][data-period="${week}"]`).first().click();
  await expect(page.getByRole('complementary', { name: 'Month detail' })).toContainText('Ada ·');

  await page.getByLabel('Group by').selectOption('none');
  await expect(page.locator('.load-grid .hm-group')).toHaveCount(0);
  await expect(page.locator(`.load-grid .hm-cell[data-emp="${ada.id}"][data-period="${week}"]`)).toHaveCount(1);
});

test('print: the heatmap prints every row grouped by role on landscape pages, heads repeated, and saves as the same PDF', async ({ page, api }) => {
  const { sc } = await team(api, unique('Print heatmap'));
  // Fifty more people, more rows than two pages hold: the 24 developers end on the page's last
  // but one row, so the testers' head moves to the next page, and the testers go on to a third.
  for (let i = 1; i <= 50; i++)
    await api.post('/api/employees', { body: { name: `Person ${String(i).padStart(2, '0')}`, scenario_id: sc.id, role: i <= 22 ? 'Developer' : 'Tester' } });
  await openScenario(page, sc.id, 'utilization');
  await page.getByLabel('Group by').selectOption('role');
  await expect(page.locator('.load-grid .hm-group')).not.toHaveCount(0);
  await page.evaluate(() => {
    (window as any).__printed = 0;
    window.print = () => {
      (window as any).__printed++;
    };
  });
  await page.getByRole('button', { name: 'Print…' }).click();
  expect(await page.evaluate(() => (window as any).__printed)).toBe(1);

  const pages = page.locator('.print-root .print-page');
  const count = await pages.count();
  expect(count).toBe(3);
  await expect(pages.first().locator('.print-title')).toContainText(' — Utilization');
  await expect(pages.first().locator('.print-title')).toContainText(`page 1 of ${count}`);
  // Every row is printed once per slice of months, not only those scrolled into view.
  const names = await page.locator('.print-root .print-hm-person .print-hm-name span').allTextContents();
  expect(names.filter((n) => n.startsWith('Person')).length).toBe(50);
  // The heads and the everyone row on every page; a group cut by a page starts the next again.
  for (let i = 0; i < count; i++) {
    await expect(pages.nth(i).locator('thead th')).toHaveCount(13);
    await expect(pages.nth(i).locator('.print-hm-everyone')).toHaveCount(1);
    await expect(pages.nth(i).locator('tbody tr').first()).toHaveClass('print-hm-group');
    await expect(pages.nth(i).locator('tbody tr').last()).toHaveClass('print-hm-person');
  }
  await expect(pages.nth(1).locator('tbody tr').first()).toHaveText(/^Tester28 people/);
  await expect(pages.nth(2).locator('tbody tr').first()).toHaveText(/^Tester \(continued\)/);
  await expect(page.locator('.print-root .print-hm-group').filter({ hasText: '(continued)' })).not.toHaveCount(0);
  await expect(page.locator('.print-root .print-hm-group .print-hm-name span')).toContainText(['Designer', 'Developer', 'Tester']);

  await page.emulateMedia({ media: 'print' });
  await expect(page.locator('.topbar')).toBeHidden();
  await page.screenshot({ path: 'test-results/print-heatmap.png', fullPage: true });
  const pdf = await page.pdf({ preferCSSPageSize: true, printBackground: true });
  const pdfPages = (pdf.toString('latin1').match(/\/Type\s*\/Page[^s]/g) ?? []).length;
  expect(pdfPages).toBe(count);
  await page.emulateMedia({ media: 'screen' });

  // Ctrl+P prepares the same pages without the button.
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  await expect(page.locator('.print-root')).toHaveCount(0);
  await page.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
  await expect(page.locator('.print-root .print-page')).toHaveCount(count);

  // The sixteen weeks of the weekly zoom fit the width of a page too.
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  await page.getByRole('button', { name: 'Week', exact: true }).click();
  await expect(page.locator('.load-grid .hm-head > div[data-period]')).toHaveCount(16);
  await page.getByRole('button', { name: 'Print…' }).click();
  await expect(page.locator('.print-root .print-page')).toHaveCount(count);
  await expect(page.locator('.print-root .print-page').first().locator('thead th')).toHaveCount(17);
  await page.emulateMedia({ media: 'print' });
  await page.screenshot({ path: 'test-results/print-heatmap-weeks.png', fullPage: true });
  await page.emulateMedia({ media: 'screen' });
});

test('the portfolio breaks demand and capacity down by role as stacked bars and by label as one chart per group', async ({ page, api }) => {
  const { sc, backend, design, m } = await team(api, unique('Portfolio groups'));
  await openScenario(page, sc.id, 'portfolio');
  await expect(page.getByRole('img', { name: 'Demand and capacity per month' })).toBeVisible();

  await page.getByLabel('Break down by').selectOption('role');
  const freeTable = page.getByRole('table', { name: 'Free capacity per group and month' });
  const developers = freeTable.locator(`tr[data-group="role:developer"] td[data-month="${m.key}"]`);
  await expect(developers).toHaveAttribute('data-demand', '15.00');
  await expect(developers).toHaveAttribute('data-capacity', (2 * m.workdays).toFixed(2));
  await expect(freeTable.locator(`tr[data-group="role:designer"] td[data-month="${m.key}"]`)).toHaveAttribute('data-demand', '0.00');
  // Roles share nobody: their bars stack up to the whole month's demand.
  await expect(page.locator(`svg.stacked-demand rect[data-month="${m.key}"]`)).toHaveCount(1);
  await page.screenshot({ path: 'test-results/portfolio-by-role.png', fullPage: true });

  await page.getByLabel('Break down by').selectOption('label');
  await expect(page.locator('.small-multiples figure')).toHaveCount(3);
  await expect(page.locator(`.small-multiples figure[data-group="label:${backend.id}"] figcaption`)).toContainText('2 people, 1 shared');
  await expect(freeTable.locator(`tr[data-group="label:${design.id}"] td[data-month="${m.key}"]`)).toHaveAttribute('data-demand', '10.00');
  await expect(page.getByText('counted in each of their groups')).toBeVisible();
  await page.screenshot({ path: 'test-results/portfolio-by-label.png', fullPage: true });
});
