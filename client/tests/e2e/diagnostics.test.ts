// Settings → Diagnostics: the figures of the running server, the bug report to copy or mail, the
// server log with its filters and the LLM usage panel.
import type { Page } from '@playwright/test';
import { expect, test, unique } from '../support/fixtures';

const section = (page: Page) => page.locator('section.diagnostics');

test('the figures, the bug report on the clipboard and the mail link come from the running server', async ({ page, api, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const sid = (await api.post('/api/scenarios', { body: { name: unique('Diagnosed') } })).id;
  await api.post('/api/projects', { body: { name: unique('Project'), scenario_id: sid } });
  const metrics = await api.get('/api/system/metrics');

  await page.goto('/#/settings');
  const diag = section(page);
  await expect(diag.getByRole('heading', { name: 'Diagnostics' })).toBeVisible();
  const content = diag.getByRole('table', { name: 'Content' });
  await expect(content.getByRole('row', { name: /Scenarios/ })).toContainText(String(metrics.content.scenarios));
  await expect(content.getByRole('row', { name: /Projects/ })).toContainText(String(metrics.content.projects));
  await expect(diag.getByRole('table', { name: 'Database' })).toContainText('SQLite file');
  await expect(diag.getByRole('table', { name: 'Application' })).toContainText(metrics.app.version);
  // This server was started without the launcher, so it writes no log file.
  await expect(diag).toContainText('No server log file');

  await diag.getByRole('button', { name: 'Copy bug report' }).click();
  await expect(page.getByRole('status').filter({ hasText: 'Bug report copied' })).toBeVisible();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  expect(copied.startsWith('Quorvin — bug report\n')).toBe(true);
  expect(copied).toContain('== Content (counts only) ==');
  expect(copied).toContain('(no log file — this build writes no log)');
  expect(copied).not.toContain('api_key =');

  const mail = diag.getByRole('link', { name: /E-mail support/ });
  const href = (await mail.getAttribute('href')) ?? '';
  expect(href.startsWith('mailto:support%40quorvin.app?subject=Quorvin%20bug%20report%20%E2%80%94%20v')).toBe(true);
  expect(decodeURIComponent(href.split('&body=')[1])).toContain('No server log file in this build.');

  await diag.getByText(/^Preview/).click();
  await expect(diag.getByLabel('Bug report preview')).toContainText('== Environment ==');
  await expect(diag).toContainText('No calls to a language model yet.');
  await diag.locator('.diag-figures').first().scrollIntoViewIfNeeded();
  await page.screenshot({ path: 'test-results/diagnostics-figures.png', fullPage: false });
});

const logAnswer = {
  available: true,
  file_name: 'quorvin.log',
  file_bytes: 5_400_000,
  truncated: true,
  entries: [
    { ts: '2026-03-02T09:00:00.001', level: 'INFO', logger: 'desktop_launcher', message: 'Starting the server on port 8765' },
    { ts: '2026-03-02T09:00:05.120', level: 'WARNING', logger: 'llm.ollama', message: 'Model probe failed, assuming none for 60 s' },
    { ts: '2026-03-02T09:01:10.300', level: 'ERROR', logger: 'api.frame', message: 'Request failed\nTraceback:\n  at handler' },
  ],
};

const agg = (calls: number, input: number, cacheRead: number, output: number, ratio: number | null) => ({
  calls,
  completed_calls: calls,
  input_tokens: input,
  output_tokens: output,
  cache_read_tokens: cacheRead,
  cache_write_tokens: 0,
  total_input_tokens: input + cacheRead,
  avg_input_tokens_per_call: (input + cacheRead) / calls,
  cache_hit_ratio: ratio,
  avg_duration_ms: 900,
  max_duration_ms: 2000,
  avg_ttft_ms: 400,
  load_ms_total: 0,
  prompt_tokens_per_s: null,
  output_tokens_per_s: null,
});

const call = (provider: string, model: string, ttft: number) => ({
  ts: '2026-03-02T09:00:00.000000Z',
  source: 'chat',
  session_id: 's1',
  provider,
  model,
  input_tokens: 100,
  output_tokens: 10,
  cache_read_tokens: 0,
  cache_write_tokens: 0,
  total_input_tokens: 100,
  duration_ms: 900,
  iteration: 1,
  tool_calls: 0,
  completed: true,
  error: null,
  ttft_ms: ttft,
  load_ms: null,
  prompt_eval_ms: null,
  eval_ms: null,
  prompt_tokens_per_s: null,
  output_tokens_per_s: null,
});

test('the log filters ask the server by level and narrow by text; the usage panel draws tokens per model', async ({ page, api }) => {
  const asked: string[] = [];
  await page.route('**/api/system/logs?**', async (route) => {
    const url = new URL(route.request().url());
    asked.push(`${url.searchParams.get('min_level')}/${url.searchParams.get('limit')}`);
    const min = ['DEBUG', 'INFO', 'WARNING', 'ERROR', 'CRITICAL'].indexOf(url.searchParams.get('min_level') ?? 'DEBUG');
    const entries = logAnswer.entries.filter((e) => ['DEBUG', 'INFO', 'WARNING', 'ERROR', 'CRITICAL'].indexOf(e.level) >= min);
    await route.fulfill({ json: { ...logAnswer, entries } });
  });
  const real = await api.get('/api/system/llm-usage');
  await page.route('**/api/system/llm-usage?**', (route) =>
    route.fulfill({
      json: {
        ...real,
        totals: agg(7, 6300, 4000, 900, 0.39),
        by_model: [
          { ...agg(4, 1300, 4000, 500, 0.75), provider: 'anthropic', model: 'claude-sonnet' },
          { ...agg(3, 5000, 0, 400, 0), provider: 'ollama', model: 'qwen3:8b' },
        ],
        recent: [call('anthropic', 'claude-sonnet', 300), call('anthropic', 'claude-sonnet', 500), call('ollama', 'qwen3:8b', 1200)],
      },
    }),
  );

  await page.goto('/#/settings');
  const diag = section(page);
  const log = diag.getByRole('table', { name: 'Server log' });
  await expect(log.getByRole('row')).toHaveCount(4); // the header, INFO and above by default
  expect(asked).toContain('INFO/200');
  await expect(diag).toContainText('only its last MiB is read');

  await diag.getByLabel('Lowest level').selectOption('ERROR');
  await expect(log.getByRole('row')).toHaveCount(2);
  await expect(log).toContainText('Traceback:');
  expect(asked).toContain('ERROR/200');
  await diag.getByLabel('Lowest level').selectOption('DEBUG');
  await diag.getByLabel('Number of lines').selectOption('2000');
  await expect.poll(() => asked.includes('DEBUG/2000')).toBe(true);
  await diag.getByLabel('Filter log lines').fill('ollama');
  await expect(log.getByRole('row')).toHaveCount(2);
  await expect(log).toContainText('Model probe failed');
  await expect(diag).toContainText('1 of 3 lines shown');

  const usage = diag.getByRole('table', { name: 'LLM usage per model' });
  const claude = usage.getByRole('row', { name: /anthropic · claude-sonnet/ });
  await expect(claude).toContainText('5,300');
  await expect(claude).toContainText('75 %');
  await expect(claude).toContainText('400 ms'); // the middle of 300 and 500
  await expect(usage.getByRole('row', { name: /ollama · qwen3:8b/ })).toContainText('1.2 s');
  const chart = diag.locator('.diag-usage-chart canvas');
  await expect(chart).toHaveAttribute('aria-label', /Tokens per provider and model/);
  await chart.scrollIntoViewIfNeeded();
  await page.screenshot({ path: 'test-results/diagnostics-usage.png', fullPage: false });

  // Reset answers the server's fresh figures.
  await page.unroute('**/api/system/llm-usage?**');
  await diag.getByRole('button', { name: 'Reset figures' }).click();
  await expect(page.getByRole('status').filter({ hasText: 'LLM usage figures reset' })).toBeVisible();
  await expect(diag).toContainText('No calls to a language model yet.');
  expect((await api.get('/api/system/llm-usage')).totals.calls).toBe(0);
});
