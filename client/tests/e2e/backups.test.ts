import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test, unique } from '../support/fixtures';

test('backups: back up now, download a copy, and restore it over later changes', async ({ page, api }) => {
  const kept = await api.post('/api/scenarios', { body: { name: unique('Before backup') } });
  await page.goto('/#/settings');
  const section = page.locator('section.backups');
  await expect(section.getByRole('heading', { name: 'Backups' })).toBeVisible();

  await expect(section.getByRole('button', { name: 'Back up now' })).toBeDisabled();
  const folder = mkdtempSync(join(tmpdir(), 'quorvin-backups-'));
  await section.getByLabel('Folder').fill(folder);
  await section.getByRole('button', { name: 'Save backup settings' }).click();
  await expect(page.getByRole('status').filter({ hasText: 'Backup settings saved' })).toBeVisible();
  expect((await api.get('/api/backup/config')).folder).toBe(folder);

  await section.getByRole('button', { name: 'Back up now' }).click();
  await expect(page.getByRole('status').filter({ hasText: 'Backup written' })).toBeVisible();
  const status = await api.get('/api/backup/status');
  expect(status.last_file).toMatch(/\.db$/);
  await expect(section).toContainText(status.last_file!);

  const download = page.waitForEvent('download');
  await section.getByRole('link', { name: 'Download a copy' }).click();
  const copy = await (await download).path();

  const later = await api.post('/api/scenarios', { body: { name: unique('After backup') } });
  await section.getByRole('button', { name: 'Restore from a file…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Restore from a backup' });
  await dialog.getByLabel('Backup file').setInputFiles(copy!);
  await dialog.getByRole('button', { name: 'Restore' }).click();
  await expect(dialog).toBeHidden();
  await expect(page.getByRole('status').filter({ hasText: 'Restored from' })).toBeVisible();
  const names = (await api.get('/api/scenarios')).map((s: any) => s.name);
  expect(names).toContain(kept.name);
  expect(names).not.toContain(later.name);

  // Something that is no database is refused, and nothing changes.
  await section.getByRole('button', { name: 'Restore from a file…' }).click();
  const again = page.getByRole('dialog', { name: 'Restore from a backup' });
  await again.getByLabel('Backup file').setInputFiles({ name: 'notes.db', mimeType: 'application/octet-stream', buffer: Buffer.from('not a database') });
  await again.getByRole('button', { name: 'Restore' }).click();
  await expect(again.getByRole('alert')).toBeVisible();
  expect((await api.get('/api/scenarios')).map((s: any) => s.name)).toEqual(names);
});
