import type { Page } from '@playwright/test';
import { expect, test, unique } from '../support/fixtures';
import { FakeLlm } from '../support/fakeLlm';

const shots = process.env.QUORVIN_SHOTS;

async function openScenario(page: Page, id: number) {
  await page.goto('/');
  await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), id);
  await page.goto('/#/gantt');
  await page.reload();
}

// The model's plan: Ada on the API story while she is already half booked in March, Bob on the
// design story, a launch milestone after both.
function modelPlan(ada: number, bob: number) {
  const story = (id: string, name: string, start: string, end: string, pd: number, who: number[], deps: string[] = [], type = 'task') => ({
    temp_id: id,
    name,
    description: null,
    task_type: type,
    start_date: start,
    end_date: end,
    estimated_pd: pd,
    dependencies: deps,
    assignments: who.map((employee_id) => ({ employee_id, employee_name: null, allocation: 100, rationale: 'fits the role' })),
    capacity_warnings: [],
  });
  return {
    version: 1,
    project: { name: 'Whatever the model calls it', description: 'Self-service portal', color: '#0e9384', start_date: '2027-03-01', end_date: '2027-04-30', is_existing: false },
    epics: [
      {
        temp_id: 'epic-1',
        name: 'Portal backend',
        description: null,
        color: null,
        estimated_pd: 24,
        stories: [story('story-1.1', 'Build the accounts API', '2027-03-01', '2027-03-31', 16, [ada]), story('story-1.2', 'Design the sign-up flow', '2027-03-01', '2027-03-12', 8, [bob])],
      },
      {
        temp_id: 'epic-2',
        name: 'Launch',
        description: null,
        color: null,
        estimated_pd: 0,
        stories: [story('story-2.1', 'Go live', '2027-04-30', '2027-04-30', 0, [], ['story-1.1', 'story-1.2'], 'milestone')],
      },
    ],
    rationale: 'Backend first, then launch.',
    warnings: [],
  };
}

test('plan from a brief: team, frame and budget, cancel a slow model, review the warnings, edit, check again, apply, undo names it', async ({ page, api }) => {
  const llm = await new FakeLlm().start();
  try {
    const sc = await api.post('/api/scenarios', { body: { name: unique('Planner journey') } });
    const ada = await api.post('/api/employees', { body: { name: 'Ada Byron', role: 'Developer', scenario_id: sc.id, daily_rate: 600 } });
    const bob = await api.post('/api/employees', { body: { name: 'Bob Kline', role: 'Designer', scenario_id: sc.id, daily_rate: 500 } });
    await api.post('/api/employees', { body: { name: 'Cy Otto', scenario_id: sc.id } });
    // Ada already carries 12 PD in March elsewhere.
    const busy = await api.post('/api/projects', { body: { name: 'Running work', scenario_id: sc.id } });
    const t = await api.post('/api/tasks', { body: { name: 'Support', project_id: busy.id, start_date: '2027-03-01', end_date: '2027-03-31', estimated_pd: 12 } });
    await api.post('/api/assignments', { body: { task_id: t.id, employee_id: ada.id } });
    await llm.useWith(api);

    await openScenario(page, sc.id);
    await page.getByRole('button', { name: 'Plan from a brief…' }).click();
    const d = page.getByRole('dialog', { name: 'Plan from a brief' });
    // The brief from a dropped text file, then extended by hand.
    await d.getByLabel('Brief file').setInputFiles({ name: 'brief.txt', mimeType: 'text/plain', buffer: Buffer.from('# Customer portal\nAccounts API and sign-up.') });
    await expect(d.getByRole('textbox', { name: 'Brief' })).toHaveValue('# Customer portal\nAccounts API and sign-up.');
    await expect(d).toContainText('Read from brief.txt');
    await d.getByRole('textbox', { name: 'Brief' }).press('End');
    await d.getByRole('textbox', { name: 'Brief' }).pressSequentially('\nLaunch by the end of April.');
    if (shots) await page.screenshot({ path: `${shots}/planner-brief.png` });
    await d.getByRole('button', { name: 'Next' }).click();

    await d.getByLabel('Project name').fill('Portal');
    await d.getByLabel('Starts').fill('2027-03-01');
    await d.getByLabel('Ends').fill('2027-04-30');
    await d.getByRole('spinbutton', { name: 'Budget' }).fill('20000');
    await d.getByLabel('Team: Ada Byron').check();
    await d.getByLabel('Team: Bob Kline').check();
    // Ada's March booking shows in her booked person-days for the frame.
    await expect(d.getByRole('row', { name: /Ada Byron/ })).toContainText('12');
    if (shots) await page.screenshot({ path: `${shots}/planner-team.png` });

    // A slow model: the progress shows, Cancel stops it and keeps the choices.
    let release = () => {};
    const text = JSON.stringify(modelPlan(ada.id, bob.id));
    llm.reply({ text: [text.slice(0, 20), text.slice(20)], hold: new Promise<void>((r) => (release = r)) });
    await d.getByRole('button', { name: 'Draft the plan' }).click();
    await expect(d.getByRole('status')).toHaveText('Waiting for the model…');
    await expect(d).toContainText('20 characters received');
    if (shots) await page.screenshot({ path: `${shots}/planner-working.png` });
    await d.getByRole('button', { name: 'Cancel' }).click();
    await expect(d.getByRole('alert')).toContainText('Cancelled');
    await expect(d.getByLabel('Project name')).toHaveValue('Portal');
    release();

    llm.reply({ text: ['Here is the plan you asked for:\n', text] });
    await d.getByRole('button', { name: 'Draft the plan' }).click();
    const review = d.getByRole('region', { name: 'Review' });
    await expect(review).toBeVisible();
    // The chosen name, the team only, and Ada over capacity in March, highlighted on her story.
    await expect(review).toContainText('Portal');
    const apiRow = review.locator('tr.planner-story', { has: page.getByLabel('Story name story-1.1') });
    await expect(apiRow).toHaveClass(/over/);
    await expect(apiRow).toContainText('Ada Byron would be at');
    await expect(apiRow).toContainText('in 2027-03');
    await expect(review.locator('tr.over')).toHaveCount(1);
    expect((llm.requests.at(-1) as any).format).toBe('json');
    expect(llm.requests.at(-1)!.messages[1].content).not.toContain('Cy Otto');
    if (shots) await page.screenshot({ path: `${shots}/planner-review.png` });

    // Edit in place: a clearer name, less effort and Bob instead of Ada on the API; the warning
    // goes on re-check (Bob's 10 + 8 PD fit his 23 in March).
    await review.getByLabel('Story name story-1.1').fill('Build the accounts service');
    await review.getByLabel('Effort story-1.1').fill('10');
    await review.getByLabel('Remove Ada Byron from story-1.1').click();
    await review.getByLabel('Add assignee to story-1.1').selectOption({ label: 'Bob Kline' });
    await review.getByRole('button', { name: 'Check again' }).click();
    await expect(review.locator('tr.over')).toHaveCount(0);
    await expect(apiRow).toContainText('Bob Kline');
    if (shots) await page.screenshot({ path: `${shots}/planner-rechecked.png` });

    await review.getByRole('button', { name: 'Apply' }).click();
    await expect(d).toBeHidden();
    await expect(page.locator('.glabel.project', { hasText: 'Portal' })).toBeVisible();
    await expect(page.locator('.glabel', { hasText: 'Build the accounts service' })).toBeVisible();
    await expect(page.locator('.glabel', { hasText: 'Go live' })).toBeVisible();
    const undo = page.getByRole('button', { name: 'Undo' });
    await expect(undo).toHaveAttribute('title', /Undo: Created project “?"?Portal/);
    if (shots) await page.screenshot({ path: `${shots}/planner-applied.png` });

    const tasks = await api.get('/api/tasks', { query: { scenario_id: sc.id } });
    const made = tasks.filter((x: any) => x.project_id !== busy.id).map((x: any) => [x.name, x.start_date, x.end_date]);
    expect(made.sort()).toEqual([
      ['Build the accounts service', '2027-03-01', '2027-03-31'],
      ['Design the sign-up flow', '2027-03-01', '2027-03-12'],
      ['Go live', '2027-04-30', '2027-04-30'],
    ]);

    // One step takes the whole plan back.
    await undo.click();
    await expect(page.locator('.glabel', { hasText: 'Build the accounts service' })).toHaveCount(0);
    expect((await api.get('/api/tasks', { query: { scenario_id: sc.id } })).length).toBe(1);
  } finally {
    await llm.stop();
  }
});

test('an earlier draft opens again at its review, and one whose analysis failed at its choices with the reason', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Planner drafts') } });
  const ada = await api.post('/api/employees', { body: { name: 'Ada Byron', scenario_id: sc.id } });
  const ready = await api.post('/api/planning-agent/drafts', { body: { scenario_id: sc.id, proposed_project_name: 'Portal', markdown_input: 'Portal brief' } });
  await api.put('/api/planning-agent/drafts/{draft_id}', { path: { draft_id: ready.id }, body: { plan_json: modelPlan(ada.id, ada.id) } as any });
  await api.post('/api/planning-agent/drafts', { body: { scenario_id: sc.id, proposed_project_name: 'Intranet', markdown_input: 'Intranet brief', team_employee_ids: [ada.id] } });
  // No model is reachable: the analysis fails and says so.
  await api.put('/api/settings/{key}', { path: { key: 'llm_base_url' }, body: { value: 'http://127.0.0.1:9' } });

  await openScenario(page, sc.id);
  await page.getByRole('button', { name: 'plan from a brief', exact: true }).click();
  const d = page.getByRole('dialog', { name: 'Plan from a brief' });
  const earlier = d.getByRole('group', { name: 'Earlier drafts' });
  await expect(earlier).toContainText('Portal (ready to review)');
  await earlier.getByRole('button', { name: /Intranet/ }).click();
  await expect(d.getByLabel('Team: Ada Byron')).toBeChecked();
  await expect(d.getByLabel('Project name')).toHaveValue('Intranet');
  await d.getByRole('button', { name: 'Draft the plan' }).click();
  await expect(d.getByRole('alert')).toContainText('Ollama');
  if (shots) await page.screenshot({ path: `${shots}/planner-failed.png` });

  await d.getByRole('button', { name: 'Back' }).click();
  await d.getByRole('group', { name: 'Earlier drafts' }).getByRole('button', { name: /Portal/ }).click();
  const review = d.getByRole('region', { name: 'Review' });
  await expect(review.getByLabel('Story name story-1.1')).toHaveValue('Build the accounts API');
  // The plan as it was stored (an edit in review is what it was).
  await expect(review).toContainText('Whatever the model calls it');
});
