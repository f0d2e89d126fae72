import type { Page } from '@playwright/test';
import { expect, test, unique } from '../support/fixtures';

async function openScenario(page: Page, id: number, view: string) {
  await page.goto('/');
  await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), id);
  await page.goto(`/#/${view}`);
  await page.reload();
}

test('a note mentions a person picked from the completion and one typed in full; its Markdown shows formatted and sanitised', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Mentions') } });
  const tina = await api.post('/api/employees', { body: { name: 'Tina Xu', role: 'Designer', scenario_id: sc.id } });
  await api.post('/api/employees', { body: { name: 'Tim Roe', scenario_id: sc.id } });
  const p = await api.post('/api/projects', { body: { name: 'Atlas', scenario_id: sc.id } });
  await openScenario(page, sc.id, 'notes');

  await page.getByRole('button', { name: '+ Note' }).click();
  const d = page.getByRole('dialog', { name: 'New note' });
  await d.getByLabel('Title').fill('Kick-off');
  const text = d.getByLabel('Text (Markdown)');
  await text.pressSequentially('**Owner:** @ti');
  const list = d.getByRole('listbox', { name: 'Mention suggestions' });
  await expect(list.getByRole('option')).toHaveText([/Tim Roe/, /Tina Xu.*Designer/]);
  // Escape closes the list, not the dialog; typing on opens it again.
  await text.press('Escape');
  await expect(list).toBeHidden();
  await expect(d).toBeVisible();
  await text.pressSequentially('n');
  await expect(list.getByRole('option')).toHaveText([/Tina Xu.*Designer/]);
  await text.press('Backspace');
  await expect(list.getByRole('option')).toHaveCount(2);
  await text.press('ArrowDown');
  await text.press('Enter');
  await expect(list).toBeHidden();
  await expect(text).toHaveValue('**Owner:** @Tina Xu ');
  // A name typed in full without the list counts too; markup in the text never runs.
  await text.pressSequentially('with @Atlas.\n\n<img src=x onerror="window.__xss=1">\n\n- one\n- two');
  await d.getByRole('button', { name: 'Add note' }).click();
  await expect(d).toBeHidden();

  const [stored] = await api.get('/api/projects/{pid}/notes', { path: { pid: p.id } });
  expect(stored.mentions.map((m) => [m.type, m.id, m.text])).toEqual([
    ['employee', tina.id, 'Tina Xu'],
    ['project', p.id, 'Atlas'],
  ]);
  const body = page.locator('.note .note-body');
  await expect(body.locator('strong')).toHaveText('Owner:');
  await expect(body.locator('li')).toHaveText(['one', 'two']);
  await expect(body.locator('img')).toHaveCount(1);
  await expect(body.locator('img[onerror]')).toHaveCount(0);
  expect(await page.evaluate(() => (window as any).__xss)).toBeUndefined();

  // A mention is a link to the dashboard of what it names.
  await body.getByRole('link', { name: '@Tina Xu' }).click();
  await expect(page).toHaveURL(new RegExp(`#/notes\\?open=employee-${tina.id}$`));
  await expect(page.getByRole('dialog', { name: 'Tina Xu' })).toBeVisible();
});

test('the release notes in Settings show as formatted text', async ({ page }) => {
  await page.goto('/#/settings');
  const notes = page.locator('.whats-new');
  await expect(notes).toHaveClass(/markdown/);
  await expect(notes).not.toHaveClass(/raw/);
  await expect(notes.getByRole('heading', { name: 'Public holidays' })).toBeVisible();
  expect(await notes.innerText()).not.toMatch(/^#/m);
});
