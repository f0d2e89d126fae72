// The assistant end to end: the real server's chat turn, its tools and waits, with a scripted
// language model (tests/support/fakeLlm.ts) as its Ollama provider.
import type { Page } from '@playwright/test';
import { Api, expect, test as base, unique } from '../support/fixtures';
import { FakeLlm } from '../support/fakeLlm';
import { startServer, type RunningServer } from '../support/server';

// A server of their own: the model calls made here stay out of the usage figures other journeys read.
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

let llm: FakeLlm;
test.beforeAll(async ({ server }) => {
  const doc = (await (await fetch(`${server.url}/openapi.json`)).json()) as { paths: Record<string, unknown> };
  test.skip(!doc.paths['/api/chat'], 'this server has no chat turn route yet');
});
test.beforeEach(async ({ api }) => {
  llm = await new FakeLlm().start();
  await llm.useWith(api);
});
test.afterEach(async ({ api }) => {
  for (const key of ['llm_provider', 'llm_base_url', 'llm_model']) await api.del('/api/settings/{key}', { path: { key } });
  await llm.stop();
});

async function openWithPanel(page: Page, sid: number, view = 'gantt') {
  await page.goto('/');
  await page.evaluate((id) => {
    localStorage.setItem('quorvin.scenario', String(id));
    localStorage.setItem('quorvin.chat.open', '1');
  }, sid);
  await page.goto(`/#/${view}`);
  await page.reload();
  return page.getByRole('complementary', { name: 'Assistant' });
}

async function ask(page: Page, text: string) {
  const box = page.getByRole('complementary', { name: 'Assistant' }).getByLabel('Message to the assistant');
  await box.fill(text);
  await box.press('Enter');
}

// A project with "Design" and "Build" after it, the cascade's usual shape.
async function twoTasks(api: Api, name: string) {
  const sid = (await api.post('/api/scenarios', { body: { name: unique(name) } })).id;
  const p = await api.post('/api/projects', { body: { name: 'Relaunch', scenario_id: sid, start_date: '2027-03-01', end_date: '2027-06-30' } });
  const design = await api.post('/api/tasks', { body: { name: 'Design', project_id: p.id, start_date: '2027-03-01', end_date: '2027-03-05' } });
  const build = await api.post('/api/tasks', { body: { name: 'Build', project_id: p.id, start_date: '2027-03-08', end_date: '2027-03-12', dependencies: String(design.id) } });
  return { sid, project: p, design, build };
}
const dates = async (api: Api, projectId: number, id: number) => {
  const t = (await api.get('/api/tasks', { query: { project_id: projectId } })).find((x) => x.id === id)!;
  return `${t.start_date}..${t.end_date}`;
};

test('ask: the reply streams in, a tool step shows its result, and the answer is stored in the session', async ({ page, api }) => {
  const sid = (await api.post('/api/scenarios', { body: { name: unique('Chat ask') } })).id;
  const payments = await api.post('/api/projects', { body: { name: 'Payments', scenario_id: sid } });
  let release!: () => void;
  const hold = new Promise<void>((r) => (release = r));
  llm.reply({ tool_calls: [{ name: 'list_projects', arguments: {} }] }, () => ({ text: ['There is ', 'one project: **Payments**.'], hold }));
  const panel = await openWithPanel(page, sid);
  const box = panel.getByLabel('Message to the assistant');
  await expect(box).toBeEnabled();
  await box.pressSequentially('Which projects are like @Pay');
  await panel.getByRole('option', { name: /Payments/ }).click();
  await box.press('Enter');
  await expect(panel.locator('.chat-step.ok')).toContainText('list_projects');
  // The picked mention reached the model as a reference the server wrote.
  expect(llm.requests[0].messages.find((m) => m.role === 'user')?.content).toBe(`[refs] @Payments = project#${payments.id}\nWhich projects are like @Payments`);
  await expect(panel.getByText('There is')).toBeVisible();
  await expect(panel.getByRole('button', { name: 'Stop' })).toBeVisible();
  release();
  await expect(panel.locator('.chat-text strong')).toHaveText('Payments');
  await expect(panel.getByRole('button', { name: 'Send' })).toBeVisible();
  // The tool's answer went back to the model.
  expect(JSON.stringify(llm.lastToolResult())).toContain('Payments');
  // A reload shows the same conversation from the store.
  await page.reload();
  await expect(panel.locator('.chat-user')).toHaveText('Which projects are like @Payments');
  await expect(panel.locator('.chat-text strong')).toHaveText('Payments');
  await expect(panel.locator('.chat-step.ok')).toContainText('list_projects');
});

test('a cascade waits for approval: denied it changes nothing, approved the Gantt moves, and Ctrl+Z takes it back', async ({ page, api }) => {
  const { sid, project, design, build } = await twoTasks(api, 'Chat cascade');
  const move = { name: 'update_task', arguments: { task_id: design.id, end_date: '2027-03-12' } };
  llm.reply({ tool_calls: [move] }, { text: ['Left as it was.'] });
  const panel = await openWithPanel(page, sid);
  await expect(page.locator('.glabel', { hasText: 'Build' })).toBeVisible();

  await ask(page, 'Let Design take a week longer');
  const card = panel.getByRole('group', { name: 'Approve update_task' });
  await expect(card).toContainText('Build');
  await card.getByRole('button', { name: 'Deny' }).click();
  await expect(card).toContainText('Denied');
  await expect(panel.getByText('Left as it was.')).toBeVisible();
  expect(await dates(api, project.id, build.id)).toBe('2027-03-08..2027-03-12');
  expect(await dates(api, project.id, design.id)).toBe('2027-03-01..2027-03-05');

  llm.reply({ tool_calls: [move] }, { text: ['Design now ends on 12 March; **Build** moved after it.'] });
  await ask(page, 'Do it after all');
  const again = panel.getByRole('group', { name: 'Approve update_task' }).last();
  const barX = () => page.evaluate((k) => (window as any).__qvGantt?.barBox(k)?.x as number | undefined, `t${build.id}`);
  const before = await barX();
  await page.screenshot({ path: 'test-results/chat-cascade.png' });
  await again.getByRole('button', { name: 'Approve' }).click();
  await expect(again).toContainText('Approved');
  await expect(panel.getByText('The assistant changed the plan.')).toBeVisible();
  expect(await dates(api, project.id, design.id)).toBe('2027-03-01..2027-03-12');
  expect(await dates(api, project.id, build.id)).not.toBe('2027-03-08..2027-03-12');
  // The open Gantt redraws the moved bar.
  await expect.poll(barX).not.toBe(before);
  const undoInPanel = panel.getByRole('button', { name: /^Undo: / });
  await expect(undoInPanel).toBeVisible();

  await page.locator('main').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Control+z');
  await expect.poll(() => dates(api, project.id, build.id)).toBe('2027-03-08..2027-03-12');
  expect(await dates(api, project.id, design.id)).toBe('2027-03-01..2027-03-05');
  await expect.poll(barX).toBe(before);
});

test('a name that matches two projects asks which; a question is answered from its options; a chart is drawn', async ({ page, api }) => {
  const sid = (await api.post('/api/scenarios', { body: { name: unique('Chat pick') } })).id;
  await api.post('/api/projects', { body: { name: 'Payments EU', scenario_id: sid } });
  const us = await api.post('/api/projects', { body: { name: 'Payments US', scenario_id: sid } });
  llm.reply(
    { tool_calls: [{ name: 'get_project_summary', arguments: { project_name: 'Payments' } }] },
    { tool_calls: [{ name: 'ask_user_choice', arguments: { question: 'Which chart?', options: [{ label: 'Bars', value: 'bar' }, { label: 'Pie', value: 'pie' }] } }] },
    (req) => {
      const picked = req.messages.some((m) => m.content.includes('"value": "pie"')) ? 'pie' : 'bar';
      return { tool_calls: [{ name: 'render_chart', arguments: { chart_type: picked, title: 'Split', labels: ['EU', 'US'], datasets: [{ label: 'PD', values: [3, 5] }] } }] };
    },
    { text: ['Here it is.\n\n[CHART]'] },
  );
  const panel = await openWithPanel(page, sid);
  await ask(page, 'Summarise Payments as a chart');
  const pick = panel.getByRole('group', { name: 'Which project?' });
  await pick.getByRole('button', { name: /Payments US/ }).click();
  await expect(pick).toContainText('Chosen: Payments US');
  await expect(panel.locator('.chat-step.ok').first()).toContainText(`project_id=${us.id}`);

  const q = panel.getByRole('group', { name: 'Question from the assistant' });
  await q.getByRole('button', { name: 'Pie' }).click();
  await expect(q).toContainText('Answered: Pie');
  await expect(panel.locator('figure.chart[data-chart-type="pie"]')).toBeVisible();
  await expect(panel.getByText('Here it is.')).toBeVisible();
  await page.screenshot({ path: 'test-results/chat-pick-chart.png' });
});

test('a model that cannot be reached: the panel shows the provider’s message and the turn ends', async ({ page, api }) => {
  const sid = (await api.post('/api/scenarios', { body: { name: unique('Chat down') } })).id;
  // Nothing listens on the discard port.
  await api.put('/api/settings/{key}', { path: { key: 'llm_base_url' }, body: { value: 'http://127.0.0.1:9' } });
  const panel = await openWithPanel(page, sid);
  await ask(page, 'Anyone there?');
  await expect(panel.locator('.chat-notice.error')).toContainText('Could not connect to Ollama');
  await expect(panel.getByRole('button', { name: 'Send' })).toBeVisible();
  await expect(panel.locator('.chat-typing')).toHaveCount(0);
});
