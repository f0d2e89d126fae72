// /status typed in the assistant's panel against the real server: answered by the command route
// without a model, shown as a bubble, and kept in the conversation.
import type { Page } from '@playwright/test';
import { Api, expect, test as base, unique } from '../support/fixtures';
import { startServer, type RunningServer } from '../support/server';

// A server of its own: the panel's warm-up of the chosen model stays out of the usage figures
// other journeys read.
const test = base.extend<object, { server: RunningServer }>({
  server: [
    async ({}, use) => {
      const s = await startServer();
      await new Api(s.url).post('/api/onboarding/complete');
      await use(s);
      await s.stop();
    },
    { scope: 'worker', timeout: 60000 },
  ],
});

// The panel's message box needs a model chosen; /status itself never calls it.
test.beforeEach(async ({ api }) => {
  for (const [key, value] of [
    ['llm_provider', 'ollama'],
    ['llm_base_url', 'http://127.0.0.1:9'],
    ['llm_model', 'unused'],
  ])
    await api.put('/api/settings/{key}', { path: { key }, body: { value } });
});
test.afterEach(async ({ api }) => {
  for (const key of ['llm_provider', 'llm_base_url', 'llm_model']) await api.del('/api/settings/{key}', { path: { key } });
});

async function openWithPanel(page: Page, sid: number) {
  await page.goto('/');
  await page.evaluate((id) => {
    localStorage.setItem('quorvin.scenario', String(id));
    localStorage.setItem('quorvin.chat.open', '1');
  }, sid);
  await page.goto('/#/portfolio');
  await page.reload();
  return page.getByRole('complementary', { name: 'Assistant' });
}

const messages = async (api: Api, sid: number) => {
  const [session] = await api.get('/api/chat/sessions', { query: { scenario_id: sid } });
  return session?.message_count ?? 0;
};

test('/status shows the scenario’s tiles, and /status with a project its report, without asking the model', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Chat status') } });
  const apollo = await api.post('/api/projects', { body: { name: 'Apollo', scenario_id: sc.id, start_date: '2026-01-05', end_date: '2099-12-31' } });
  await api.post('/api/projects', { body: { name: 'Borealis', scenario_id: sc.id, status: 'at_risk', start_date: '2026-01-05', end_date: '2099-12-31' } });
  await api.post('/api/projects/{pid}/notes', {
    path: { pid: apollo.id },
    body: { title: 'Scope agreed', category: 'decision', note_date: '2026-01-06' },
  });

  const panel = await openWithPanel(page, sc.id);
  const box = panel.getByLabel('Message to the assistant');
  await box.fill('/status');
  await page.keyboard.press('Enter');
  const tiles = panel.locator('.chat-slash[data-scope="scenario"]');
  await expect(tiles).toContainText('2 projects · 1 at risk');
  await expect(tiles.locator('[data-tile="at_risk"] strong')).toHaveText('1');

  await box.fill('/status Apollo');
  await page.keyboard.press('Enter');
  const report = panel.locator('.chat-slash[data-scope="project"]');
  await expect(report).toContainText('Apollo · 0.0% complete · 0 overdue tasks');
  await expect(report.getByRole('heading', { name: 'All notes' })).toBeVisible();
  await expect(report.getByRole('table', { name: 'Notes changed' })).toContainText('Scope agreed');
  await expect(report.getByRole('heading', { name: 'Summary' })).toBeVisible();
  await page.screenshot({ path: 'test-results/chat-status.png' });

  await box.fill('/status Nowhere');
  await page.keyboard.press('Enter');
  await expect(panel.locator('.chat-slash[data-scope="error"]')).toHaveText("No project matches 'Nowhere' in this scenario.");
  // Each command and its answer are kept in the conversation: three of each.
  await expect.poll(() => messages(api, sc.id)).toBe(6);
});

test('/status answers while no model is set up; a question waits for one', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Chat status, no model') } });
  await api.post('/api/projects', { body: { name: 'Apollo', scenario_id: sc.id, start_date: '2026-01-05', end_date: '2099-12-31' } });
  // A hosted provider without its key is not ready.
  await api.put('/api/settings/{key}', { path: { key: 'llm_provider' }, body: { value: 'anthropic' } });
  const panel = await openWithPanel(page, sc.id);
  await expect(panel.getByRole('status')).toContainText('not set up');
  const box = panel.getByLabel('Message to the assistant');
  await box.fill('What is late?');
  await page.keyboard.press('Enter');
  await expect(box).toHaveValue('What is late?');
  await box.fill('/status');
  await page.keyboard.press('Enter');
  await expect(panel.locator('.chat-slash[data-scope="scenario"]')).toContainText('1 project');
});
