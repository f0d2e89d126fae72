import { expect, test } from '../support/fixtures';

test('on-device summaries say honestly that no model can run here, and keep the languages and choice', async ({ page, api }) => {
  try {
    await page.goto('/#/settings');
    const section = page.getByRole('region', { name: 'On-device summaries' });
    await expect(section).toContainText('Unavailable: no verified model has been published');
    await expect(section).toContainText('runtime is not available on this installation');
    await expect(section).toContainText('Pick the languages to see which model fits them.');
    const download = section.getByRole('button', { name: 'Download the model' });
    await expect(download).toBeDisabled();

    await section.getByRole('checkbox', { name: 'Deutsch' }).check();
    await expect(section).toContainText('No verified model covers these languages yet.');
    await section.getByRole('checkbox', { name: 'English' }).check();
    await expect.poll(async () => (await api.get('/api/local-ai')).languages).toEqual(['en', 'de']);
    await expect(download).toBeDisabled();
    await expect(section).not.toContainText('AI summary');

    await section.getByRole('radio', { name: 'The built-in summary only' }).check();
    await expect.poll(async () => (await api.get('/api/local-ai')).choice).toBe('digest_only');
    await section.getByRole('heading', { name: 'On-device summaries' }).scrollIntoViewIfNeeded();
    await page.screenshot({ path: 'test-results/local-ai-unavailable.png' });

    await page.reload();
    const again = page.getByRole('region', { name: 'On-device summaries' });
    await expect(again.getByRole('checkbox', { name: 'Deutsch' })).toBeChecked();
    await expect(again.getByRole('radio', { name: 'The built-in summary only' })).toBeChecked();
    await expect(page.getByRole('alert')).toHaveCount(0);
  } finally {
    await api.put('/api/local-ai/languages', { body: { languages: [] } });
  }
});

test('a running download shows its progress and can be cancelled', async ({ page, api }) => {
  // No model can be downloaded on this machine (the catalogue is not pinned and the runtime is
  // missing), so the server's status is scripted here: a download under way, then cancelled.
  const base = await api.get('/api/local-ai');
  const recommended = { id: 'tiny', label: 'Tiny model (English)', size_bytes: 40_000_000, license: 'Apache-2.0' };
  const downloading = {
    ...base,
    state: 'downloading',
    runtime_available: true,
    languages: ['en'],
    recommended,
    progress: { bytes_done: 12_000_000, bytes_total: 40_000_000 },
    choice: 'local_model',
  };
  const cancelled = { ...downloading, state: 'not_installed', progress: null };
  let current: object = downloading;
  let cancels = 0;
  await page.route('**/api/local-ai', (route) => route.fulfill({ json: current }));
  await page.route('**/api/local-ai/download/cancel', (route) => {
    cancels += 1;
    current = cancelled;
    return route.fulfill({ json: cancelled });
  });

  await page.goto('/#/settings');
  const section = page.getByRole('region', { name: 'On-device summaries' });
  await expect(section).toContainText('Downloading the model…');
  await expect(section.getByRole('progressbar', { name: 'Model download' })).toBeVisible();
  await expect(section).toContainText('12 MB of 40 MB');
  await expect(section).toContainText('Recommended: Tiny model (English) (40 MB, licence Apache-2.0)');
  await section.getByRole('heading', { name: 'On-device summaries' }).scrollIntoViewIfNeeded();
  await page.screenshot({ path: 'test-results/local-ai-downloading.png' });

  await section.getByRole('button', { name: 'Cancel download' }).click();
  await expect(page.getByRole('status').filter({ hasText: 'Download cancelled' })).toBeVisible();
  expect(cancels).toBe(1);
  await expect(section.getByRole('progressbar')).toHaveCount(0);
  await expect(section.getByRole('button', { name: 'Download the model' })).toBeEnabled();
  await expect(section).toContainText('No model is installed.');
});
