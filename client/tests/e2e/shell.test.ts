import { expect, test, unique } from '../support/fixtures';

test('a new user creates, renames and deletes a scenario from the switcher', async ({ page, api }) => {
  await page.goto('/#/gantt');
  const name = unique('Plan A');
  // An empty database greets with a way to start; with scenarios the switcher's button does it.
  const existing = (await api.get('/api/scenarios')).length;
  if (existing === 0) await page.getByRole('button', { name: 'Create a scenario' }).click();
  else await page.getByRole('button', { name: '+ New' }).click();
  const dialog = page.getByRole('dialog', { name: 'New scenario' });
  await dialog.getByLabel('Name', { exact: true }).fill(name);
  await dialog.getByRole('button', { name: 'Create' }).click();
  await expect(dialog).toBeHidden();
  await expect(page.getByLabel('Scenario')).toHaveValue(String((await api.get('/api/scenarios')).find((s: any) => s.name === name)!.id));

  // A duplicate name is refused with the server's own sentence.
  await page.getByRole('button', { name: '+ New' }).click();
  const again = page.getByRole('dialog', { name: 'New scenario' });
  await again.getByLabel('Name', { exact: true }).fill(name);
  await again.getByRole('button', { name: 'Create' }).click();
  await expect(again.getByRole('alert')).toHaveText('Scenario name already exists');
  await again.getByRole('button', { name: 'Cancel' }).click();

  await page.getByRole('button', { name: 'Rename' }).click();
  const rename = page.getByRole('dialog', { name: 'Rename scenario' });
  await rename.getByLabel('Name', { exact: true }).fill(`${name} renamed`);
  await rename.getByRole('button', { name: 'Save' }).click();
  await expect(page.getByLabel('Scenario').locator('option:checked')).toHaveText(`${name} renamed`);
  expect((await api.get('/api/scenarios')).some((s: any) => s.name === `${name} renamed`)).toBe(true);

  await page.getByRole('button', { name: 'Delete', exact: true }).click();
  const confirm = page.getByRole('dialog', { name: 'Delete scenario' });
  await expect(confirm).toContainText(`${name} renamed`);
  await confirm.getByRole('button', { name: 'Delete scenario' }).click();
  await expect(page.getByRole('status').filter({ hasText: 'deleted' })).toBeVisible();
  expect((await api.get('/api/scenarios')).some((s: any) => s.name.startsWith(name))).toBe(false);
});

test('a task whose end lies before its start shows the server message beside the End field, in the user’s words and date format, and is not stored', async ({
  page,
  api,
}) => {
  const sc = await api.post('/api/scenarios', { body: { name: unique('Validation') } });
  const p = await api.post('/api/projects', { body: { name: 'Billing', scenario_id: sc.id } });
  await page.goto('/');
  await page.evaluate((id) => localStorage.setItem('quorvin.scenario', String(id)), sc.id);
  await page.goto('/#/settings');
  await page.reload();
  try {
    // The date format is picked by name under Display; internal keys are not listed.
    const display = page.getByRole('table', { name: 'Display' });
    await display.getByLabel('Date format').selectOption('DD.MM.YYYY');
    await expect.poll(async () => (await api.get('/api/settings')).date_format).toBe('DD.MM.YYYY');
    await expect(page.getByRole('main')).not.toContainText('onboarding_state');

    await page.getByRole('link', { name: 'Gantt' }).click();
    await page.getByRole('button', { name: '+ Task' }).click();
    const dialog = page.getByRole('dialog', { name: 'New task' });
    await dialog.getByLabel('Name', { exact: true }).fill('Backwards');
    await dialog.getByLabel('Start', { exact: true }).fill('2027-03-10');
    await dialog.getByLabel('End', { exact: true }).fill('2027-03-01');
    await dialog.getByRole('button', { name: 'Create task' }).click();
    // The server's date rule, beside the field, without field codes, prefixes or ISO dates.
    const endField = dialog.locator('.field', { has: page.getByLabel('End', { exact: true }) });
    const alert = endField.getByRole('alert');
    await expect(alert).toHaveText('The end (01.03.2027) is before the start (10.03.2027).');
    // Correcting the field clears its error.
    await dialog.getByLabel('End', { exact: true }).fill('2027-03-12');
    await expect(endField.getByRole('alert')).toHaveCount(0);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    expect(await api.get('/api/tasks', { query: { project_id: p.id } })).toHaveLength(0);
  } finally {
    await api.del('/api/settings/{key}', { path: { key: 'date_format' } });
  }
});
