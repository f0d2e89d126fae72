import { expect, test, unique } from '../support/fixtures';

test('print: the Gantt prints the rows shown over the range in view on landscape pages with the names repeated, and saves as the same PDF', async ({
  page,
  api,
}) => {
  const name = unique('Print');
  const sc = await api.post('/api/scenarios', { body: { name } });
  const project = await api.post('/api/projects', { body: { name: 'Rollout', scenario_id: sc.id } });
  // 30 tasks and their project: more rows than one page holds.
  for (let i = 1; i <= 30; i++) {
    const day = String(1 + (i % 20)).padStart(2, '0');
    await api.post('/api/tasks', { body: { name: `Step ${i}`, project_id: project.id, start_date: `2027-03-${day}`, end_date: `2027-04-${day}` } });
  }

  await page.goto('/');
  await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), sc.id);
  await page.goto('/#/gantt');
  await page.reload();
  await expect(page.locator('.glabel').filter({ hasText: 'Rollout' })).toBeVisible();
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
  // 31 rows need two pages for each slice of time in view.
  expect(count % 2).toBe(0);
  expect(count).toBeGreaterThanOrEqual(2);
  await expect(pages.first().locator('.print-title')).toContainText(`${name} — Gantt`);
  await expect(pages.first().locator('.print-title')).toContainText(`page 1 of ${count}`);
  await expect(pages.first().locator('.print-name').first()).toHaveText('Rollout');
  await expect(pages.nth(1).locator('.print-name').last()).toHaveText(/Step/);
  await page.emulateMedia({ media: 'print' });
  await expect(page.locator('.topbar')).toBeHidden();
  // Every page's timeline image is as tall as its rows and the header.
  for (let i = 0; i < count; i++) {
    const rows = await pages.nth(i).locator('.print-name').count();
    const h = await pages.nth(i).locator('img.print-timeline').evaluate((img: HTMLImageElement) => img.getBoundingClientRect().height);
    expect(h).toBe(46 + rows * 28);
  }

  await page.screenshot({ path: 'test-results/print-gantt.png', fullPage: true });
  // The slices of time share the range evenly: no page is left nearly empty.
  const widths = await page.locator('.print-root img.print-timeline').evaluateAll((imgs) => imgs.map((i) => i.getBoundingClientRect().width));
  expect(Math.max(...widths) - Math.min(...widths)).toBeLessThanOrEqual(30);
  const pdf = await page.pdf({ preferCSSPageSize: true, printBackground: true });
  const pdfPages = (pdf.toString('latin1').match(/\/Type\s*\/Page[^s]/g) ?? []).length;
  expect(pdfPages).toBe(count);
  await page.emulateMedia({ media: 'screen' });
});
