// Browser benchmark of the CSV import's parse: the 100 800-row flat table (300 people on 14 of 50
// projects over 24 months, semicolons and decimal commas) picked in the import dialog, timed from
// the file's pick until the dialog shows its rows. Prints the figure; asserts only that the
// parse completed.
import { expect, test } from '@playwright/test';
import { startServer } from '../tests/support/server';

function flatTable(): string {
  const lines = ['Person;Mail;Role;Project;Epic;Task;Start;End;Year;Month;Plan PD;Actual PD'];
  for (let e = 0; e < 300; e++)
    for (let k = 0; k < 14; k++) {
      const p = (e * 7 + k * 3) % 50;
      for (let m = 0; m < 24; m++) {
        const pd = `${1 + ((e + m) % 5)},0`;
        lines.push(
          [`Person ${e}`, `person${e}@example.org`, e % 3 ? 'Engineer' : 'Designer', `Project ${p}`, `Stream ${k % 5}`,
           `Work of person ${e}`, '05.01.2026', '17.12.2027', 2026 + Math.floor(m / 12), 1 + (m % 12),
           m % 6 === 0 ? pd : '', pd].join(';'),
        );
      }
    }
  return '\ufeff' + lines.join('\r\n') + '\r\n';
}

test('CSV import parse of 100 800 rows', async ({ page }) => {
  const server = await startServer();
  try {
    await fetch(`${server.url}/api/onboarding/complete`, { method: 'POST' });
    const sc = await (
      await fetch(`${server.url}/api/scenarios`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ name: 'Parse bench' }),
      })
    ).json();
    const csv = Buffer.from(flatTable(), 'utf8');
    await page.goto(server.url + '/');
    await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), sc.id);
    await page.reload();
    await page.getByRole('button', { name: 'Import…' }).click();
    const dialog = page.getByRole('dialog', { name: /Import into/ });
    const t0 = Date.now();
    await dialog.locator('input[name="csv"]').setInputFiles({ name: 'flat.csv', mimeType: 'text/csv', buffer: csv });
    await expect(dialog.getByText('100800 row(s), 12 column(s)')).toBeVisible({ timeout: 60000 });
    const parse_s = (Date.now() - t0) / 1000;
    console.log(JSON.stringify({ rows: 100800, file_mb: +(csv.length / 1048576).toFixed(1), parse_s }));
  } finally {
    await server.stop();
  }
});
