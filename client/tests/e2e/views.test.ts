import type { Page } from '@playwright/test';
import { expect, test, unique } from '../support/fixtures';

async function openScenario(page: Page, id: number, view: string) {
  await page.goto('/');
  await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), id);
  await page.goto(`/#/${view}`);
  // A change of the hash alone does not load the page again.
  await page.reload();
}

test('the heatmap colours an over-allocated month red, marks absences and lists the month’s tasks', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Heatmap') } });
  const ada = await api.post('/api/employees', { body: { name: 'Ada', scenario_id: sc.id, capacity: 100 } });
  const bob = await api.post('/api/employees', { body: { name: 'Bob', scenario_id: sc.id, capacity: 100 } });
  const p = await api.post('/api/projects', { body: { name: 'Platform', scenario_id: sc.id } });
  // March 2027 has 23 workdays: 40 PD for Ada is 174 % of her month.
  const big = await api.post('/api/tasks', { body: { name: 'Rewrite', project_id: p.id, start_date: '2027-03-01', end_date: '2027-03-31', estimated_pd: 40 } });
  await api.post('/api/assignments', { body: { task_id: big.id, employee_id: ada.id, allocation: 100 } });
  // Bob is away 5 of the 23 workdays: his 23 PD shrink to 18 (an absence lowers the Plan), which
  // fills his 18 PD of capacity exactly.
  const small = await api.post('/api/tasks', { body: { name: 'Review', project_id: p.id, start_date: '2027-03-01', end_date: '2027-03-31', estimated_pd: 23 } });
  await api.post('/api/absences', { body: { employee_id: bob.id, start_date: '2027-03-15', end_date: '2027-03-19' } });
  await api.post('/api/assignments', { body: { task_id: small.id, employee_id: bob.id, allocation: 50 } });

  await openScenario(page, sc.id, 'utilization');
  const adaMarch = page.locator(`.hm-cell[data-emp="${ada.id}"][data-month="2027-03"]`);
  const bobMarch = page.locator(`.hm-cell[data-emp="${bob.id}"][data-month="2027-03"]`);
  await expect(adaMarch).toHaveAttribute('data-band', 'way-over');
  await expect(adaMarch).toHaveText('174%');
  await expect(adaMarch).toHaveCSS('background-color', 'rgb(240, 68, 56)');
  await expect(bobMarch).toHaveAttribute('data-band', 'full');
  await expect(bobMarch).toHaveText('100%');
  await expect(bobMarch).toHaveClass(/absent/);
  await expect(page.locator(`.hm-cell[data-emp="${ada.id}"][data-month="2027-04"]`)).toHaveAttribute('data-band', 'none');

  await adaMarch.click();
  const panel = page.getByRole('complementary', { name: 'Month detail' });
  await expect(panel).toContainText('Ada · Mar 2027');
  await expect(panel).toContainText('Rewrite');
  await expect(panel.locator('dd').first()).toHaveText('40 PD');
  await expect(panel.locator('dd').nth(1)).toHaveText('23 PD');
  // Escape closes the panel from the panel and from the cell, and leaves the focus on the cell.
  await panel.getByRole('button', { name: 'Close' }).focus();
  await page.keyboard.press('Escape');
  await expect(panel).toBeHidden();
  await expect(adaMarch).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(panel).toContainText('Ada · Mar 2027');
  await page.keyboard.press('Escape');
  await expect(panel).toBeHidden();

  const download = page.waitForEvent('download');
  await page.getByRole('link', { name: 'Export XLSX' }).click();
  expect((await download).suggestedFilename()).toMatch(/\.xlsx$/);
});

test('an over-allocated month offers who else has room and when the task would fit; Reassign fixes it in one undo step', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Fix') } });
  const ada = await api.post('/api/employees', { body: { name: 'Ada', scenario_id: sc.id, capacity: 100 } });
  const bob = await api.post('/api/employees', { body: { name: 'Bob', scenario_id: sc.id, capacity: 100 } });
  const cy = await api.post('/api/employees', { body: { name: 'Cy', scenario_id: sc.id, capacity: 100 } });
  const backend = await api.post('/api/labels', { body: { name: 'Backend', scenario_id: sc.id } });
  await api.post('/api/employees/bulk-add-labels', { body: { employee_ids: [ada.id, bob.id], label_ids: [backend.id] } });
  const p = await api.post('/api/projects', { body: { name: 'Platform', scenario_id: sc.id } });
  const march = { project_id: p.id, start_date: '2027-03-01', end_date: '2027-03-31' };
  // March 2027 has 23 workdays: Ada's 15 + 15 PD are 130 %; Cy has 3 PD left, Bob all 23.
  const rewrite = await api.post('/api/tasks', { body: { name: 'Rewrite', ...march, estimated_pd: 15 } });
  const review = await api.post('/api/tasks', { body: { name: 'Review', ...march, estimated_pd: 15 } });
  const other = await api.post('/api/tasks', { body: { name: 'Other', ...march, estimated_pd: 20 } });
  await api.post('/api/assignments', { body: { task_id: rewrite.id, employee_id: ada.id, allocation: 100 } });
  await api.post('/api/assignments', { body: { task_id: review.id, employee_id: ada.id, allocation: 100 } });
  await api.post('/api/assignments', { body: { task_id: other.id, employee_id: cy.id, allocation: 100 } });

  await openScenario(page, sc.id, 'utilization');
  const adaMarch = page.locator(`.hm-cell[data-emp="${ada.id}"][data-month="2027-03"]`);
  await expect(adaMarch).toHaveText('130%');
  await adaMarch.click();
  const panel = page.getByRole('complementary', { name: 'Month detail' });
  await panel.getByRole('button', { name: 'Fix…' }).click();
  const fix = panel.getByRole('region', { name: 'Fix over-allocation' });
  const reviewFix = fix.locator(`.fix-task[data-task="${review.id}"]`);
  // Bob shares Ada's label and comes first; Cy's three free days are shown too.
  await expect(reviewFix.locator('.fix-candidates li')).toHaveText([/^Bob 23 PD free · same label/, /^Cy 3 PD free/]);
  await expect(fix.locator(`.fix-task[data-task="${rewrite.id}"]`).getByRole('button', { name: /^Move to / })).toBeVisible();
  await page.screenshot({ path: 'test-results/fix-over-allocation.png' });

  await reviewFix.getByRole('button', { name: 'Reassign to Bob' }).click();
  await expect(adaMarch).toHaveText('65%');
  await expect(page.locator(`.hm-cell[data-emp="${bob.id}"][data-month="2027-03"]`)).toHaveText('65%');
  expect((await api.get('/api/assignments', { query: { task_id: review.id } })).map((a) => a.employee_id)).toEqual([bob.id]);
  // No longer over: the Fix button is gone.
  await expect(panel.getByRole('button', { name: 'Fix…' })).toHaveCount(0);

  await page.getByRole('button', { name: 'Undo' }).click();
  await expect(adaMarch).toHaveText('130%');
  expect((await api.get('/api/assignments', { query: { task_id: review.id } })).map((a) => a.employee_id)).toEqual([ada.id]);

  // Over again, the fix panel is back as it was. Moving Rewrite to its earliest fit keeps its
  // length and brings March to within 100 %.
  await fix.locator(`.fix-task[data-task="${rewrite.id}"]`).getByRole('button', { name: 'Move to 2027-03-16' }).click();
  await expect(adaMarch).toHaveAttribute('data-band', 'full');
  const moved = (await api.get('/api/tasks', { query: { scenario_id: sc.id } })).find((t) => t.id === rewrite.id)!;
  expect([moved.start_date, moved.end_date]).toEqual(['2027-03-16', '2027-04-15']);
});

test('the portfolio shows the hand-checked figures of a small plan and sorts its projects', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Portfolio') } });
  const e = await api.post('/api/employees', { body: { name: 'Cleo', scenario_id: sc.id, capacity: 100, daily_rate: 400 } });
  const a = await api.post('/api/projects', { body: { name: 'Alpha', scenario_id: sc.id, budget: 10000, start_date: '2027-03-01', end_date: '2027-03-31' } });
  await api.post('/api/projects', { body: { name: 'Beta', scenario_id: sc.id, status: 'at_risk', start_date: '2027-02-01', end_date: '2027-02-28' } });
  // Two calendar weeks at 50 %: 14 × 5/7 × 0.5 = 5.0 PD, at 400 a day 2,000. The 5 PD estimate is
  // the derived Plan, priced the same.
  const t = await api.post('/api/tasks', { body: { name: 'Build', project_id: a.id, start_date: '2027-03-01', end_date: '2027-03-14', estimated_pd: 5 } });
  await api.post('/api/assignments', { body: { task_id: t.id, employee_id: e.id, allocation: 50 } });

  await openScenario(page, sc.id, 'portfolio');
  const card = page.locator('.card.current');
  await expect(card).toContainText('2 projects · 1 people');
  await expect(card).toContainText('5 PD · 2,000 €');

  const row = page.locator(`tr[data-project="${a.id}"]`);
  await expect(row).toContainText('Alpha');
  await expect(row.locator('[data-col="plan_pd"]')).toHaveText('5');
  await expect(row.locator('[data-col="plan_cost"]')).toHaveText('2,000 €');
  await expect(row).toContainText('10,000 €');
  // The card's quick estimate and the table's Plan are told apart, and the table sums its Plan.
  await expect(card).toContainText('≈');
  await expect(page.getByText('The cards compare scenarios by a quick estimate')).toBeVisible();
  const totals = page.locator('table[aria-label="Projects"] tfoot tr');
  await expect(totals.locator('[data-col="plan_pd"]')).toHaveText('5');
  await expect(totals.locator('[data-col="plan_cost"]')).toHaveText('2,000 €');

  const names = () => page.locator('table[aria-label="Projects"] tbody tr td:first-child').allInnerTexts();
  // Sorted by start by default: Beta (February) first.
  expect((await names()).map((s) => s.trim())).toEqual(['Beta', 'Alpha']);
  await page.getByRole('columnheader', { name: /Plan PD/ }).click();
  await page.getByRole('columnheader', { name: /Plan PD/ }).click();
  expect((await names()).map((s) => s.trim())).toEqual(['Alpha', 'Beta']);

  // March demand (5 PD) is drawn as a bar under the capacity line.
  await expect(page.locator('rect[data-month="2027-03"] title')).toHaveText(/demand 5 PD, capacity 23 PD/);
  await expect(page.locator('td[data-month="2027-03"][data-row="Free"]')).toHaveText('18');
});

test('typing a Plan into the month detail pins exactly that month; Actuals book onto the issue, and a pair total below them shows the server’s refusal', async ({
  page,
  api,
}) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Plan edit') } });
  const ada = await api.post('/api/employees', { body: { name: 'Ada', scenario_id: sc.id, capacity: 100 } });
  const p = await api.post('/api/projects', { body: { name: 'Platform', scenario_id: sc.id } });
  const t = await api.post('/api/tasks', { body: { name: 'Rewrite', project_id: p.id, start_date: '2027-03-01', end_date: '2027-04-30', estimated_pd: 20 } });
  await api.post('/api/assignments', { body: { task_id: t.id, employee_id: ada.id, allocation: 100 } });
  const monthly = async () => {
    const emp = (await api.get('/api/gantt/utilization', { query: { scenario_id: sc.id } })).find((e: any) => e.id === ada.id)!;
    const cells = emp.projects[0].assignments[0].monthly_assignment_pd;
    const of = (m: number) => cells.filter((c: any) => c.year === 2027 && c.month === m).reduce((s: number, c: any) => s + c.assignment_pd, 0);
    return [of(3), of(4)];
  };
  const [, aprilBefore] = await monthly();

  await openScenario(page, sc.id, 'utilization');
  await page.locator(`.hm-cell[data-emp="${ada.id}"][data-month="2027-03"]`).click();
  const panel = page.getByRole('complementary', { name: 'Month detail' });
  const plan = panel.getByLabel('Plan of Rewrite');
  await plan.fill('4.5');
  await plan.press('Enter');
  await expect.poll(monthly).toEqual([4.5, aprilBefore]);
  await expect(panel.getByLabel('Plan of Rewrite')).toHaveValue('4.5');
  await expect(panel.getByRole('button', { name: /reset pins/ })).toBeVisible();

  const actual = panel.getByLabel('Actual of Rewrite');
  await actual.fill('2');
  await actual.press('Enter');
  await expect(panel.getByLabel('Actual of Platform')).toHaveValue('2');
  expect(await api.get('/api/tasks/{tid}/assignee-pd', { path: { tid: t.id } })).toMatchObject({ assignees: [{ employee_id: ada.id, actual_pd: 2 }] });

  const pair = panel.getByLabel('Actual of Platform');
  await pair.fill('1');
  await pair.press('Enter');
  await expect(page.getByRole('alert').filter({ hasText: 'Issue actuals already book 2 PD here — lower them on the issue rows first' })).toBeVisible();
  await expect(panel.getByLabel('Actual of Platform')).toHaveValue('2');
});

test('a Plan figure typed while the month detail’s figures are still on their way is kept and saved, not overwritten by them', async ({
  page,
  api,
}) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Typing race') } });
  const ada = await api.post('/api/employees', { body: { name: 'Ada', scenario_id: sc.id, capacity: 100 } });
  const p = await api.post('/api/projects', { body: { name: 'Platform', scenario_id: sc.id } });
  const t = await api.post('/api/tasks', { body: { name: 'Rewrite', project_id: p.id, start_date: '2027-03-01', end_date: '2027-04-30', estimated_pd: 20 } });
  await api.post('/api/assignments', { body: { task_id: t.id, employee_id: ada.id, allocation: 100 } });
  const march = async () => {
    const emp = (await api.get('/api/gantt/utilization', { query: { scenario_id: sc.id } })).find((e) => e.id === ada.id)!;
    return emp.projects[0].assignments[0].monthly_assignment_pd.filter((c) => c.year === 2027 && c.month === 3).reduce((s, c) => s + c.assignment_pd, 0);
  };
  await openScenario(page, sc.id, 'utilization');
  await page.locator(`.hm-cell[data-emp="${ada.id}"][data-month="2027-03"]`).click();
  const panel = page.getByRole('complementary', { name: 'Month detail' });
  const plan = panel.getByLabel('Plan of Rewrite');
  await expect(plan).not.toHaveValue('');

  // The reload after the first edit is held back until the user has typed a second figure.
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  let holding = true;
  // The month detail's figures come from the person's entry, loaded for the picked cell.
  const detail = (url: URL) => /\/api\/utilization\/heatmap\/\d+$/.test(url.pathname);
  await page.route(detail, async (route) => {
    if (holding) await held;
    await route.continue();
  });
  await plan.fill('4.5');
  await plan.press('Enter');
  await expect.poll(march).toBe(4.5);
  await plan.fill('6');
  holding = false;
  const arrived = page.waitForResponse((r) => detail(new URL(r.url())));
  release();
  // The figures of the first edit arrive while "6" is in the field: it stays, and is saved.
  await arrived;
  await expect.poll(() => page.evaluate(() => window.__qvLoads)).toBe(0);
  await expect(plan).toHaveValue('6');
  await plan.press('Enter');
  await expect.poll(march).toBe(6);
  await expect(plan).toHaveValue('6');
});
