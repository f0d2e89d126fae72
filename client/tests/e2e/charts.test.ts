import { expect, test } from '../support/fixtures';

test('every chart kind the assistant may ask for is drawn, and the analytics answers are charted too', async ({ page }) => {
  await page.goto('/#/charts');
  const figures = page.locator('figure.chart');
  await expect(figures).toHaveCount(8);
  for (const kind of ['bar', 'line', 'pie', 'doughnut', 'stacked_bar']) await expect(page.locator(`figure.chart[data-chart-type="${kind}"]`).first()).toBeVisible();
  // Chart.js has painted each canvas: some pixel of every one is not blank.
  await expect
    .poll(() =>
      page.$$eval('figure.chart canvas', (cs) =>
        cs.map((c) => {
          const ctx = (c as HTMLCanvasElement).getContext('2d')!;
          const { data } = ctx.getImageData(0, 0, (c as HTMLCanvasElement).width, (c as HTMLCanvasElement).height);
          for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) return true;
          return false;
        }),
      ),
    )
    .toEqual(Array(8).fill(true));
  // The figures are readable without the drawing, nulls counted as 0.
  const line = page.locator('figure.chart[data-chart-type="line"]');
  await expect(line.getByRole('img')).toHaveAttribute('aria-label', /Actual PD: 2026-01 18, 2026-02 25, 2026-03 29, 2026-04 0/);
  await expect(page.locator('figure.chart canvas[aria-label^="Payments: Plan and Actual per month"]')).toHaveCount(1);
  // An overbooked person's Plan past capacity stands on top of the bar; no free share below zero.
  await expect(page.locator('figure.chart canvas[aria-label^="Capacity 2026-01-01"]')).toHaveAttribute(
    'aria-label',
    /Plan within capacity: Ann Lee 40, Bo Chen 52; Plan over capacity: Ann Lee 0, Bo Chen 3; Free PD: Ann Lee 20, Bo Chen 0/,
  );
  await page.screenshot({ path: 'test-results/chart-gallery.png', fullPage: true });
});
