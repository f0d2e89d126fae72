import { expect, test } from '../support/fixtures';
import { FakeLlm, MODEL } from '../support/fakeLlm';

const KEYS = ['llm_provider', 'llm_base_url', 'llm_model', 'anthropic_api_key', 'anthropic_base_url', 'llm_reasoning_effort_ollama'];

test('Settings → Assistant: provider, models from the provider, a key that is never shown back, effort and a connection test', async ({ page, api }) => {
  const llm = await new FakeLlm().start();
  try {
    await llm.useWith(api);
    // The key under test goes to the fake, never out of the machine.
    await api.put('/api/settings/{key}', { path: { key: 'anthropic_base_url' }, body: { value: llm.url } });
    await page.goto('/#/settings');
    const section = page.getByRole('region', { name: 'Assistant', exact: true });
    await expect(section.getByLabel('Provider')).toHaveValue('ollama');
    await expect(section.getByText('Ready', { exact: true })).toBeVisible();
    await expect(section.getByLabel('Model')).toHaveValue(MODEL);
    await expect(section.getByLabel('Server address')).toHaveValue(llm.url);
    await expect(section.getByText('1 model to pick from in the Model field.')).toBeVisible();
    await expect(section.locator('#assistant-models option')).toHaveAttribute('value', MODEL);
    await section.getByRole('button', { name: 'Test connection' }).click();
    await expect(section.getByRole('status')).toHaveText('Connected: 1 model offered.');

    await section.getByLabel('Reasoning effort').selectOption({ label: 'Low' });
    await expect.poll(async () => (await api.get('/api/settings')).llm_reasoning_effort_ollama).toBe('low');

    // Anthropic without a key is not ready; a saved key is stored but never shown.
    await section.getByLabel('Provider').selectOption('anthropic');
    await expect(section.getByText('Not set up', { exact: true })).toBeVisible();
    const key = section.getByLabel('API key');
    await expect(key).toHaveAttribute('placeholder', 'not set');
    await key.fill('sk-test-123');
    await key.press('Enter');
    await expect(section.getByText('Ready', { exact: true })).toBeVisible();
    await expect(key).toHaveValue('');
    await expect(key).toHaveAttribute('placeholder', 'stored — type to replace');
    expect(JSON.stringify(await api.get('/api/settings'))).not.toContain('sk-test-123');
    await expect(page.locator('body')).not.toContainText('sk-test-123');
    await section.scrollIntoViewIfNeeded();
    await page.screenshot({ path: 'test-results/assistant-settings.png' });
  } finally {
    for (const key of KEYS) await api.del('/api/settings/{key}', { path: { key } });
    await llm.stop();
  }
});

test('Settings → Assistant: an Ollama that does not answer shows as not reachable rather than ready', async ({ page, api }) => {
  try {
    await api.put('/api/settings/{key}', { path: { key: 'llm_provider' }, body: { value: 'ollama' } });
    await api.put('/api/settings/{key}', { path: { key: 'llm_model' }, body: { value: MODEL } });
    await api.put('/api/settings/{key}', { path: { key: 'llm_base_url' }, body: { value: 'http://127.0.0.1:9' } });
    await page.goto('/#/settings');
    const section = page.getByRole('region', { name: 'Assistant', exact: true });
    await expect(section.getByText('Not reachable', { exact: true })).toBeVisible();
    await expect(section.getByText('Ready', { exact: true })).toHaveCount(0);
    await expect(section).toContainText('Could not connect to http://127.0.0.1:9');
  } finally {
    for (const key of KEYS) await api.del('/api/settings/{key}', { path: { key } });
  }
});
