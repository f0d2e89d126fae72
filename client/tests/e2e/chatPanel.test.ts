// The assistant's panel against scripted chat routes (tests/support/fakeChat.ts); the rest of the
// application is the real server.
import type { Page } from '@playwright/test';
import { expect, test, unique, type Api } from '../support/fixtures';
import { FakeChat } from '../support/fakeChat';

let chat: FakeChat;
test.beforeEach(async ({ page }) => {
  chat = await new FakeChat().start();
  await chat.attach(page);
});
test.afterEach(async () => chat.stop());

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

const scenario = async (api: Api, name: string) => (await api.post('/api/scenarios', { body: { name: unique(name) } })).id;
const gate = () => {
  let open!: () => void;
  const p = new Promise<void>((r) => (open = r));
  return { p, open };
};

test('a turn streams its text, shows each tool step, draws the chart and renders the answer as safe Markdown', async ({ page, api }) => {
  const sid = await scenario(api, 'Chat stream');
  const payments = await api.post('/api/projects', { body: { name: 'Payments', scenario_id: sid } });
  const more = gate();
  chat.script(async ({ send }) => {
    send('message', { content: 'Let me look' });
    await more.p;
    send('tool_call', { name: 'get_allocation_overview', arguments: {} });
    send('tool_result', {
      name: 'get_allocation_overview',
      result: { success: true, data: { projects: [{ project_name: 'Payments', planned_pd: 30, actual_pd: 12 }, { project_name: 'Mobile', planned_pd: 18, actual_pd: 20 }] } },
    });
    send('tool_call', { name: 'get_project_summary', arguments: '{"project_name": "Nope"}' });
    send('tool_result', { name: 'get_project_summary', result: { error: "Project not found: id=null, name='Nope'", error_code: 'not_found' } });
    send('message', { content: ' at the plan.\n\n**Payments** carries the most Plan.\n\n[CHART]\n\nSee `Payments` and `Nowhere`.\n\n<img src=x onerror="window.__pwned=1"> <script>window.__pwned=2</script>' });
    send('done', { had_mutations: false });
  });
  const panel = await openWithPanel(page, sid);
  await panel.getByLabel('Message to the assistant').fill('How is the allocation?');
  await page.keyboard.press('Enter');
  await expect(panel.locator('.chat-user')).toHaveText('How is the allocation?');
  await expect(panel.getByText('Let me look')).toBeVisible();
  await expect(panel.getByRole('button', { name: 'Stop' })).toBeVisible();
  more.open();

  const steps = panel.locator('.chat-step');
  await expect(steps).toHaveCount(2);
  await expect(steps.nth(0)).toHaveClass(/ok/);
  await expect(steps.nth(0)).toContainText('get_allocation_overview');
  await expect(steps.nth(1)).toHaveClass(/error/);
  await expect(steps.nth(1)).toContainText("project_name=Nope → Project not found: id=null, name='Nope'");
  await expect(panel.locator('strong', { hasText: 'Payments' })).toBeVisible();
  const chart = panel.locator('figure.chart');
  await expect(chart).toHaveCount(1);
  await expect(chart.getByRole('img')).toHaveAttribute('aria-label', /Plan PD: Payments 30, Mobile 18/);
  // The chart stands where the answer asked for it: after the sentence that leads to it.
  expect(await panel.evaluate((el) => {
    const s = el.querySelector('.chat-text strong')!;
    const f = el.querySelector('figure.chart')!;
    return !!(s.compareDocumentPosition(f) & Node.DOCUMENT_POSITION_FOLLOWING);
  })).toBe(true);
  await expect(panel.getByRole('button', { name: 'Send' })).toBeVisible();
  // A backticked name the scenario has links to its dashboard; an unknown one stays code.
  await expect(panel.getByRole('link', { name: 'Payments' })).toHaveAttribute('href', `#/gantt?open=project-${payments.id}`);
  await expect(panel.locator('code', { hasText: 'Nowhere' })).toBeVisible();
  await expect(panel.getByRole('link', { name: 'Nowhere' })).toHaveCount(0);
  expect(await page.evaluate(() => (window as any).__pwned)).toBeUndefined();
  await expect(panel.locator('.chat-text img[onerror], .chat-text script')).toHaveCount(0);
  expect(chat.turns[0]).toMatchObject({ message: 'How is the allocation?', scenario_id: sid, mentions: [] });
  expect(String(chat.turns[0].session_id)).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  await page.screenshot({ path: 'test-results/chat-stream.png' });
});

test('approval cards: the preview with its danger, Deny and Approve are posted, the blocker override only where offered', async ({ page, api }) => {
  const sid = await scenario(api, 'Chat approve');
  const preview = {
    kind: 'destructive',
    title: 'Delete task "Build"',
    description: 'Will also affect: 2 assignments.',
    danger: true,
    cascades: { assignments: 2 },
    entity: { type: 'task', id: 7, name: 'Build' },
  };
  chat.script(async ({ send, answer }) => {
    send('tool_call', { name: 'delete_task', arguments: { task_name: 'Build' } });
    send('confirm_request', { confirm_id: 'c1', tool_name: 'delete_task', arguments: { task_name: 'Build' }, preview });
    const a = await answer('confirm', 'c1');
    send('confirm_resolved', { confirm_id: 'c1', approved: a.approved, timed_out: false });
    send('tool_result', { name: 'delete_task', result: { error: 'User declined this operation.', declined: true }, declined: true });
    send('message', { content: 'OK, I left it.' });
    send('done', { had_mutations: false });
  });
  const panel = await openWithPanel(page, sid);
  const box = panel.getByLabel('Message to the assistant');
  await box.fill('Delete Build');
  await box.press('Enter');
  const card = panel.getByRole('group', { name: 'Approve delete_task' });
  await expect(card).toHaveClass(/danger/);
  await expect(card).toContainText('Delete task "Build"');
  await expect(card).toContainText('Will also affect: 2 assignments.');
  await expect(card).toContainText('2 assignments');
  await expect(card.getByRole('checkbox')).toHaveCount(0);
  await page.screenshot({ path: 'test-results/chat-approval.png' });
  await card.getByRole('button', { name: 'Deny' }).click();
  await expect(card).toContainText('Denied');
  await expect(panel.locator('.chat-step.declined')).toContainText('declined');
  expect(chat.answers).toEqual([{ confirm_id: 'c1', approved: false }]);

  // A cascade that a blocking predecessor causes may be approved without the blocker.
  chat.script(async ({ send, answer }) => {
    send('tool_call', { name: 'update_task', arguments: { task_id: 12, start_date: '2027-03-01' } });
    send('confirm_request', {
      confirm_id: 'c2',
      tool_name: 'update_task',
      arguments: { task_id: 12, start_date: '2027-03-01' },
      preview: {
        kind: 'cascade',
        title: 'Move blocked by dependencies',
        description: "'Launch' cannot start before its predecessor finishes. The earliest possible start is 2027-03-15.",
        bullets: ['Launch moves to 2027-03-15'],
        dep_shifts: [{ task_id: 12, task_name: 'Launch', is_primary_target: true, predecessor_ids: [4, 5], predecessor_names: ['QA', 'Docs'], predecessor_is_blocker: [true, false] }],
      },
    });
    const a = await answer('confirm', 'c2');
    send('confirm_resolved', { confirm_id: 'c2', approved: a.approved, timed_out: false });
    send('tool_result', { name: 'update_task', result: { success: true, data: {} } });
    send('done', { had_mutations: true });
  });
  await box.fill('Start Launch on 1 March');
  await box.press('Enter');
  const cascade = panel.getByRole('group', { name: 'Approve update_task' });
  await expect(cascade).not.toHaveClass(/danger/);
  await expect(cascade).toContainText('Launch moves to 2027-03-15');
  await cascade.getByRole('checkbox', { name: /Remove the blocking dependencies \(QA\)/ }).check();
  await cascade.getByRole('button', { name: 'Approve' }).click();
  await expect(cascade).toContainText('Approved');
  expect(chat.answers[1]).toEqual({ confirm_id: 'c2', approved: true, override: { type: 'remove_blockers', target_task_id: 12, blocker_ids: [4] } });
});

test('a pick among same-named things and the two kinds of question post what the user chose', async ({ page, api }) => {
  const sid = await scenario(api, 'Chat pick');
  chat.script(async ({ send, answer }) => {
    send('tool_call', { name: 'get_project_summary', arguments: { project_name: 'Pay' } });
    send('pick_request', {
      pick_id: 'p1',
      tool_name: 'get_project_summary',
      argument_name: 'project_name',
      user_query: 'Pay',
      candidates: [
        { id: 3, name: 'Payments', meta: 'on_track' },
        { id: 4, name: 'Payroll', meta: 'at_risk' },
      ],
    });
    const a = await answer('pick', 'p1');
    send('pick_resolved', { pick_id: 'p1', chosen_id: a.chosen_id, chosen_name: a.chosen_name, cancelled: false });
    send('tool_call', { name: 'ask_user_choice', arguments: {} });
    send('clarify_request', { clarify_id: 'q1', kind: 'choice', question: 'Which month?', options: [{ label: 'March', value: '2027-03' }, { label: 'April', value: '2027-04', hint: 'after Easter' }] });
    const b = await answer('clarify', 'q1');
    send('clarify_resolved', { clarify_id: 'q1', kind: 'choice', value: b.value, label: b.label, cancelled: false, timed_out: false });
    send('clarify_request', { clarify_id: 'q2', kind: 'text', question: 'Name of the new epic?', placeholder: 'e.g. Checkout' });
    const c = await answer('clarify', 'q2');
    send('clarify_resolved', { clarify_id: 'q2', kind: 'text', value: c.value, label: null, cancelled: false, timed_out: false });
    send('clarify_request', { clarify_id: 'q3', kind: 'text', question: 'Anything else?', placeholder: '' });
    await answer('clarify', 'q3');
    send('clarify_resolved', { clarify_id: 'q3', kind: 'text', value: null, label: null, cancelled: true, timed_out: false });
    send('done', { had_mutations: false });
  });
  const panel = await openWithPanel(page, sid);
  await panel.getByLabel('Message to the assistant').fill('Summarise Pay');
  await page.keyboard.press('Enter');
  const pick = panel.getByRole('group', { name: 'Which project?' });
  await expect(pick).toContainText('Which project did you mean by “Pay”?');
  await pick.getByRole('button', { name: /Payroll/ }).click();
  await expect(pick).toContainText('Chosen: Payroll');

  const choice = panel.getByRole('group', { name: 'Question from the assistant' }).filter({ hasText: 'Which month?' });
  await expect(choice.getByRole('button', { name: /April/ })).toContainText('after Easter');
  await choice.getByRole('button', { name: /April/ }).click();
  await expect(choice).toContainText('Answered: April');

  const text = panel.getByRole('group', { name: 'Question from the assistant' }).filter({ hasText: 'Name of the new epic?' });
  await expect(text.getByRole('textbox', { name: 'Your answer' })).toHaveAttribute('placeholder', 'e.g. Checkout');
  await text.getByRole('textbox', { name: 'Your answer' }).fill('Checkout v2');
  await text.getByRole('button', { name: 'Answer' }).click();
  await expect(text).toContainText('Answered: Checkout v2');

  const last = panel.getByRole('group', { name: 'Question from the assistant' }).filter({ hasText: 'Anything else?' });
  await last.getByRole('button', { name: 'Cancel' }).click();
  await expect(last).toContainText('Cancelled');
  expect(chat.answers).toEqual([
    { pick_id: 'p1', chosen_id: 4, chosen_name: 'Payroll' },
    { clarify_id: 'q1', value: '2027-04', label: 'April' },
    { clarify_id: 'q2', value: 'Checkout v2' },
    { clarify_id: 'q3', cancelled: true },
  ]);
});

test('@ offers the mention search; a picked mention is sent as a reference while its name stays in the text', async ({ page, api }) => {
  const sid = await scenario(api, 'Chat mentions');
  chat.mentions = { projects: [{ id: 3, name: 'Payments', color: '#f00', status: 'on_track' }], employees: [{ id: 9, name: 'Paula Diaz', role: 'Dev' }], labels: [], epics: [], milestones: [], tasks: [] };
  chat.script(async ({ send }) => send('done', { had_mutations: false }));
  const panel = await openWithPanel(page, sid);
  const box = panel.getByLabel('Message to the assistant');
  await expect(box).toBeEnabled();
  await box.pressSequentially('Who works on @Pa');
  const list = panel.getByRole('listbox', { name: 'Mention suggestions' });
  await expect(list.getByRole('option')).toHaveText([/Payments\s*Project/, /Paula Diaz\s*Person/]);
  await box.press('ArrowDown');
  await box.press('Enter');
  await expect(box).toHaveValue('Who works on @Paula Diaz ');
  await box.pressSequentially('and @Pay');
  await list.getByRole('option', { name: /Payments/ }).click();
  await expect(box).toHaveValue('Who works on @Paula Diaz and @Payments ');
  await box.press('Enter');
  await expect.poll(() => chat.turns.length).toBe(1);
  expect(chat.turns[0].mentions).toEqual([
    { type: 'employee', id: 9, name: 'Paula Diaz' },
    { type: 'project', id: 3, name: 'Payments' },
  ]);
});

test('Stop ends the stream; sessions are listed per scenario and can be switched, started and deleted', async ({ page, api }) => {
  const sid = await scenario(api, 'Chat sessions');
  chat.sessions = [
    {
      id: '11111111-1111-4111-8111-111111111111',
      scenario_id: sid,
      title: 'Earlier question',
      messages: [
        { role: 'user', content: '[refs] @Payments = project#3\nHow is @Payments?' },
        { role: 'assistant', content: '', tool_calls: [{ function: { name: 'render_chart', arguments: '{}', id: 'call_1' } }] },
        { role: 'tool', content: '{"success": true, "data": {"chart_type": "pie", "title": "Split", "labels": ["A", "B"], "datasets": [{"label": "PD", "values": [1, 2]}]}}', tool_use_id: 'call_1' },
        { role: 'assistant', content: 'It is **fine**.' },
      ],
    },
  ];
  let stopped = false;
  chat.script(async ({ send, closed }) => {
    send('message', { content: 'Thinking about it' });
    await closed;
    stopped = true;
  });
  const panel = await openWithPanel(page, sid);
  // The newest stored conversation opens, rebuilt from its messages.
  await expect(panel.getByRole('combobox', { name: 'Conversation' })).toHaveValue('11111111-1111-4111-8111-111111111111');
  await expect(panel.locator('.chat-user')).toHaveText('How is @Payments?');
  await expect(panel.locator('.chat-step.ok')).toContainText('render_chart');
  await expect(panel.locator('figure.chart[data-chart-type="pie"]')).toBeVisible();
  await expect(panel.locator('.chat-text strong')).toHaveText('fine');

  await panel.getByRole('button', { name: 'New' }).click();
  await expect(panel.locator('.chat-turn')).toHaveCount(0);
  await expect(panel.getByRole('combobox', { name: 'Conversation' })).toContainText('New conversation');
  const box = panel.getByLabel('Message to the assistant');
  await box.fill('Long question');
  await box.press('Enter');
  await expect(panel.getByText('Thinking about it')).toBeVisible();
  await panel.getByRole('button', { name: 'Stop' }).click();
  await expect(panel.getByText('Stopped.')).toBeVisible();
  await expect.poll(() => stopped).toBe(true);
  expect(chat.turns[0].session_id).not.toBe('11111111-1111-4111-8111-111111111111');

  await panel.getByRole('combobox', { name: 'Conversation' }).selectOption('11111111-1111-4111-8111-111111111111');
  await expect(panel.locator('.chat-user')).toHaveText('How is @Payments?');
  await panel.getByRole('button', { name: 'Delete' }).click();
  await expect(panel.locator('.chat-turn')).toHaveCount(0);
  expect(chat.sessions).toEqual([]);

  // Closed stays closed.
  await panel.getByRole('button', { name: 'Close the assistant' }).click();
  await page.reload();
  await expect(page.getByRole('complementary', { name: 'Assistant' })).toHaveCount(0);
  await page.screenshot({ path: 'test-results/chat-closed.png' });
  await page.getByRole('button', { name: 'Assistant' }).click();
  await expect(page.getByRole('complementary', { name: 'Assistant' })).toBeVisible();
});

test('a conversation still opening holds the message box, and lists or messages that arrive for a scenario left behind change nothing', async ({ page, api }) => {
  const a = await scenario(api, 'Chat opening');
  const b = await scenario(api, 'Chat elsewhere');
  chat.sessions = [
    {
      id: '22222222-2222-4222-8222-222222222222',
      scenario_id: a,
      title: 'Stored question',
      messages: [
        { role: 'user', content: 'Stored question' },
        { role: 'assistant', content: 'Stored answer' },
      ],
    },
  ];
  // The conversation's messages arrive only when the test lets them.
  const opening = gate();
  await page.route(/\/api\/chat\/sessions\/[0-9a-f-]{36}$/, async (route) => {
    await opening.p;
    await route.fallback();
  });
  const panel = await openWithPanel(page, a);
  const box = panel.getByLabel('Message to the assistant');
  await expect(panel.getByRole('combobox', { name: 'Conversation' })).toHaveValue('22222222-2222-4222-8222-222222222222');
  await expect(box).toBeDisabled();
  opening.open();
  await expect(panel.getByText('Stored answer')).toBeVisible();
  await expect(box).toBeEnabled();

  // A turn still streaming when the user switches scenario; the list asked for after it ends is
  // held until the other scenario's panel is shown.
  const streaming = gate();
  let closedSeen = false;
  chat.script(async ({ send, closed }) => {
    send('message', { content: 'Working on it' });
    streaming.open();
    await closed;
    closedSeen = true;
  });
  const late = gate();
  await page.route(new RegExp(`/api/chat/sessions\\?scenario_id=${a}&`), async (route) => {
    await late.p;
    await route.fallback();
  });
  await box.fill('Follow-up');
  await box.press('Enter');
  await expect(panel.getByText('Working on it')).toBeVisible();
  await streaming.p;
  await page.getByLabel('Scenario').selectOption(String(b));
  await expect(panel.getByRole('combobox', { name: 'Conversation' })).toContainText('New conversation');
  await expect.poll(() => closedSeen).toBe(true);
  const answered = page.waitForResponse((r) => r.url().includes(`/api/chat/sessions?scenario_id=${a}&`));
  late.open();
  await answered;
  await box.fill('Still here');
  await expect(panel.getByRole('combobox', { name: 'Conversation' }).locator('option')).toHaveText(['New conversation']);
  await expect(panel.locator('.chat-turn')).toHaveCount(0);
  await page.screenshot({ path: 'test-results/chat-switched-scenario.png' });
});

test('a turn that changed the plan refreshes the open view and offers Undo by the step’s name; Ctrl+Z undoes it', async ({ page, api }) => {
  const sid = await scenario(api, 'Chat undo');
  const p = await api.post('/api/projects', { body: { name: 'Ops', scenario_id: sid } });
  const t = await api.post('/api/tasks', { body: { name: 'Migrate', project_id: p.id, start_date: '2027-04-05', end_date: '2027-04-09' } });
  chat.script(async ({ send }) => {
    send('tool_call', { name: 'update_task', arguments: { task_id: t.id, name: 'Migrate now' } });
    // The edit the tool would make, through the same route the Gantt uses.
    await api.put('/api/tasks/{tid}', { path: { tid: t.id }, body: { name: 'Migrate now' } });
    send('tool_result', { name: 'update_task', result: { success: true, data: {}, diff: { changes: [{ field: 'name', before: 'Migrate', after: 'Migrate now' }] } } });
    send('message', { content: 'Renamed.' });
    send('done', { had_mutations: true });
  });
  const panel = await openWithPanel(page, sid);
  await expect(page.locator('.glabel', { hasText: 'Migrate' })).toBeVisible();
  await panel.getByLabel('Message to the assistant').fill('Rename Migrate');
  await page.keyboard.press('Enter');
  await expect(panel.locator('.chat-step')).toContainText('changed name');
  await expect(page.locator('.glabel', { hasText: 'Migrate now' })).toBeVisible();
  const undoInPanel = panel.getByRole('button', { name: /^Undo: / });
  await expect(undoInPanel).toBeVisible();
  const summary = (await undoInPanel.textContent())!.replace('Undo: ', '');
  await expect(page.getByRole('button', { name: 'Undo', exact: true })).toHaveAttribute('title', `Undo: ${summary} (Ctrl+Z)`);
  await page.screenshot({ path: 'test-results/chat-changed.png' });
  await page.locator('main').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Control+z');
  await expect.poll(async () => (await api.get('/api/tasks', { query: { project_id: p.id } }))[0].name).toBe('Migrate');
  await expect(page.locator('.glabel', { hasText: 'Migrate now' })).toHaveCount(0);
  await expect(undoInPanel).toHaveCount(0);
});

test('without a ready provider the panel says what to set up and links to the settings', async ({ page, api }) => {
  const sid = await scenario(api, 'Chat setup');
  await api.put('/api/settings/{key}', { path: { key: 'llm_provider' }, body: { value: 'anthropic' } });
  try {
    const panel = await openWithPanel(page, sid);
    await expect(panel.getByRole('status')).toContainText('Anthropic is chosen but not set up: add its API key');
    // Only slash commands, which need no model, can be sent.
    await panel.getByLabel('Message to the assistant').fill('How busy is Ada?');
    await expect(panel.getByRole('button', { name: 'Send' })).toBeDisabled();
    await panel.getByLabel('Message to the assistant').fill('/status');
    await expect(panel.getByRole('button', { name: 'Send' })).toBeEnabled();
    await panel.getByRole('link', { name: 'Open Settings → Assistant' }).click();
    await expect(page.getByRole('region', { name: 'Assistant', exact: true })).toBeVisible();
  } finally {
    await api.del('/api/settings/{key}', { path: { key: 'llm_provider' } });
  }
});
