import type { Page } from '@playwright/test';
import { expect, test, unique } from '../support/fixtures';

async function openScenario(page: Page, id: number, view: string) {
  await page.goto('/');
  await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), id);
  await page.goto(`/#/${view}`);
  await page.reload();
}

test('people: add a person with a manager, then an absence; a note with a risk on a project', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('People') } });
  const boss = await api.post('/api/employees', { body: { name: 'Bea Boss', scenario_id: sc.id } });
  const p = await api.post('/api/projects', { body: { name: 'Apollo', scenario_id: sc.id } });
  await openScenario(page, sc.id, 'people');

  await page.getByRole('button', { name: '+ Person' }).click();
  const d = page.getByRole('dialog', { name: 'New person' });
  await d.getByLabel('Name', { exact: true }).fill('Carl Coder');
  await d.getByLabel('Capacity %').fill('80');
  await d.getByLabel('Daily rate').fill('550');
  await d.getByLabel('Resource manager').selectOption({ label: 'Bea Boss' });
  await d.getByRole('button', { name: 'Add person' }).click();
  await expect(d).toBeHidden();
  const carl = (await api.get('/api/employees', { query: { scenario_id: sc.id } })).find((e: any) => e.name === 'Carl Coder')!;
  expect([carl.capacity, carl.daily_rate, carl.resource_manager_id]).toEqual([80, 550, boss.id]);
  const row = page.locator(`tr[data-employee="${carl.id}"]`);
  await expect(row).toContainText('80%');
  await expect(row).toContainText('Bea Boss');

  await row.getByRole('button', { name: '+ Absence' }).click();
  const a = page.getByRole('dialog', { name: 'Absence of Carl Coder' });
  await a.getByLabel('From').fill('2027-05-03');
  await a.getByLabel('To').fill('2027-04-30');
  await a.getByRole('button', { name: 'Add absence' }).click();
  // End before start: the server's words beside the To field, without its field codes; nothing stored.
  const to = a.locator('.field', { has: page.getByLabel('To', { exact: true }) });
  await expect(to.getByRole('alert')).toHaveText('End must not be earlier than start');
  await a.getByLabel('To').fill('2027-05-07');
  await a.getByRole('button', { name: 'Add absence' }).click();
  await expect(a).toBeHidden();
  await expect(row).toContainText('vacation 2027-05-03–2027-05-07');
  expect((await api.get('/api/absences', { query: { employee_id: carl.id } })).absences).toHaveLength(1);

  await page.getByRole('link', { name: 'Notes' }).click();
  await page.getByRole('button', { name: '+ Note' }).click();
  const n = page.getByRole('dialog', { name: 'New note' });
  await n.getByLabel('Title').fill('Vendor may slip');
  await n.getByLabel('Category').selectOption('risk');
  await n.getByLabel('Text (Markdown)').fill('The vendor has not confirmed the delivery date.');
  await n.getByRole('button', { name: 'Add note' }).click();
  await expect(n).toBeHidden();
  await expect(page.locator('.note.active-risk')).toContainText('Vendor may slip');
  const notes = await api.get('/api/projects/{pid}/notes', { path: { pid: p.id } });
  expect(notes.map((x: any) => [x.title, x.category])).toEqual([['Vendor may slip', 'risk']]);
});

test('labels: create one, give it to a person from their dialog, rename it', async ({ page, api }) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Labels') } });
  const ada = await api.post('/api/employees', { body: { name: 'Ada', scenario_id: sc.id } });
  await page.goto('/');
  await page.evaluate((sid) => localStorage.setItem('quorvin.scenario', String(sid)), sc.id);
  await page.goto('/#/people');
  await page.reload();

  await page.getByRole('button', { name: '+ Label' }).click();
  const create = page.getByRole('dialog', { name: 'New label' });
  await create.getByLabel('Name', { exact: true }).fill('Backend');
  await create.getByRole('button', { name: 'Add label' }).click();
  await expect(create).toBeHidden();

  // A label ticked in the person's dialog is stored on Save, and dropped on Cancel.
  const labelsOfAda = async () => (await api.get('/api/employees', { query: { scenario_id: sc.id } }))[0].labels.map((l: any) => l.name);
  const person = page.getByRole('dialog', { name: 'Edit Ada' });
  await page.getByRole('button', { name: 'Ada', exact: true }).click();
  await person.getByRole('checkbox', { name: 'Backend' }).check();
  await person.getByRole('button', { name: 'Cancel' }).click();
  await expect(person).toBeHidden();
  expect(await labelsOfAda()).toEqual([]);
  await page.getByRole('button', { name: 'Ada', exact: true }).click();
  await person.getByRole('checkbox', { name: 'Backend' }).check();
  await person.getByRole('button', { name: 'Save' }).click();
  await expect(person).toBeHidden();
  await expect.poll(labelsOfAda).toEqual(['Backend']);
  await expect(page.locator(`tr[data-employee="${ada.id}"]`)).toContainText('Backend');

  await page.getByLabel('Labels').getByRole('button', { name: 'Backend' }).click();
  const edit = page.getByRole('dialog', { name: 'Edit label Backend' });
  await edit.getByLabel('Name', { exact: true }).fill('Platform team');
  await edit.getByRole('button', { name: 'Save' }).click();
  await expect(page.locator(`tr[data-employee="${ada.id}"]`)).toContainText('Platform team');
});
