import { expect, test } from '../support/fixtures';

const shots = process.env.QUORVIN_SHOTS;

// As another tool writes it: two level-1 summaries, an epic-like summary, a start-to-start link
// with a lag, a milestone and a resource at 50 %.
function msProjectFile(title: string) {
  return `<?xml version="1.0" encoding="UTF-8"?>
<Project xmlns="http://schemas.microsoft.com/project">
  <SaveVersion>14</SaveVersion><Name>roadmap.xml</Name><Title>${title}</Title>
  <Tasks>
    <Task><UID>0</UID><ID>0</ID><Name>${title}</Name><OutlineLevel>0</OutlineLevel></Task>
    <Task><UID>1</UID><ID>1</ID><Name>Platform</Name><OutlineNumber>1</OutlineNumber><OutlineLevel>1</OutlineLevel>
      <Start>2027-03-01T08:00:00</Start><Finish>2027-03-26T17:00:00</Finish><Summary>1</Summary></Task>
    <Task><UID>2</UID><ID>2</ID><Name>Backend</Name><OutlineNumber>1.1</OutlineNumber><OutlineLevel>2</OutlineLevel>
      <Start>2027-03-01T08:00:00</Start><Finish>2027-03-19T17:00:00</Finish><Summary>1</Summary></Task>
    <Task><UID>3</UID><ID>3</ID><Name>Build the API</Name><OutlineNumber>1.1.1</OutlineNumber><OutlineLevel>3</OutlineLevel>
      <Start>2027-03-01T08:00:00</Start><Finish>2027-03-12T17:00:00</Finish><Milestone>0</Milestone></Task>
    <Task><UID>4</UID><ID>4</ID><Name>Storage layer</Name><OutlineNumber>1.1.2</OutlineNumber><OutlineLevel>3</OutlineLevel>
      <Start>2027-03-15T08:00:00</Start><Finish>2027-03-19T17:00:00</Finish><Milestone>0</Milestone>
      <PredecessorLink><PredecessorUID>3</PredecessorUID><Type>3</Type><LinkLag>4800</LinkLag><LagFormat>7</LagFormat></PredecessorLink></Task>
    <Task><UID>5</UID><ID>5</ID><Name>Beta release</Name><OutlineNumber>1.2</OutlineNumber><OutlineLevel>2</OutlineLevel>
      <Start>2027-03-26T08:00:00</Start><Finish>2027-03-26T08:00:00</Finish><Duration>PT0H0M0S</Duration><Milestone>1</Milestone>
      <PredecessorLink><PredecessorUID>4</PredecessorUID><Type>1</Type><LinkLag>0</LinkLag><LagFormat>7</LagFormat></PredecessorLink></Task>
    <Task><UID>6</UID><ID>6</ID><Name>Docs</Name><OutlineNumber>2</OutlineNumber><OutlineLevel>1</OutlineLevel>
      <Start>2027-03-01T08:00:00</Start><Finish>2027-03-05T17:00:00</Finish><Summary>1</Summary></Task>
    <Task><UID>7</UID><ID>7</ID><Name>User guide</Name><OutlineNumber>2.1</OutlineNumber><OutlineLevel>2</OutlineLevel>
      <Start>2027-03-01T08:00:00</Start><Finish>2027-03-05T17:00:00</Finish><Milestone>0</Milestone></Task>
  </Tasks>
  <Resources>
    <Resource><UID>1</UID><ID>1</ID><Name>Eve Stone</Name><Type>1</Type><MaxUnits>0.5</MaxUnits></Resource>
  </Resources>
  <Assignments>
    <Assignment><UID>1</UID><TaskUID>3</TaskUID><ResourceUID>1</ResourceUID><Units>0.5</Units></Assignment>
  </Assignments>
</Project>`;
}

test('import an MS Project file: preview its counts and changes, import it, see its tasks on the Gantt', async ({ page, api }) => {
  const title = `Roadmap ${Date.now()}`;
  await page.goto('/');
  // From the scenario menu: a new scenario, started from a file.
  await page.getByRole('banner').getByRole('button', { name: '+ New' }).click();
  await page.getByRole('dialog', { name: 'New scenario' }).getByRole('button', { name: 'Import a plan…' }).click();
  const d = page.getByRole('dialog', { name: 'Import a plan' });
  await d.getByLabel('Plan file').setInputFiles({ name: 'roadmap.xml', mimeType: 'application/xml', buffer: Buffer.from(msProjectFile(title)) });
  const preview = d.getByRole('region', { name: 'Import preview' });
  await expect(preview).toContainText('MS Project file');
  await expect(preview).toContainText('2 projects');
  await expect(preview).toContainText('4 tasks');
  await expect(preview).toContainText('1 milestone among them');
  await expect(preview).toContainText('1 person');
  await expect(preview).toContainText('Build the API → Storage layer (start-to-start, lag 1 d)');
  await expect(d.getByLabel('New scenario')).toHaveValue(title);
  if (shots) await page.screenshot({ path: `${shots}/plan-import-preview.png` });
  // Nothing is written before Import.
  expect((await api.get('/api/scenarios')).some((s: any) => s.name === title)).toBe(false);

  await d.getByRole('button', { name: 'Import', exact: true }).click();
  await expect(d).toBeHidden();
  await expect(page.getByLabel('Scenario').locator('option:checked')).toHaveText(title);
  await expect(page).toHaveURL(/#\/gantt$/);
  await expect.poll(() => page.evaluate(() => (window as any).__qvGantt?.ready && (window as any).__qvGantt?.taskCount)).toBe(4);
  await expect(page.getByText('Storage layer').first()).toBeVisible();
  if (shots) await page.screenshot({ path: `${shots}/plan-import-gantt.png` });

  const sc = (await api.get('/api/scenarios')).find((s: any) => s.name === title)!;
  const tasks = await api.get('/api/tasks', { query: { scenario_id: sc.id } });
  expect(tasks.map((t: any) => [t.name, t.task_type, t.start_date, t.end_date]).sort()).toEqual([
    ['Beta release', 'milestone', '2027-03-26', '2027-03-26'],
    ['Build the API', 'task', '2027-03-01', '2027-03-12'],
    ['Storage layer', 'task', '2027-03-15', '2027-03-19'],
    ['User guide', 'task', '2027-03-01', '2027-03-05'],
  ]);
});

test('import refuses a file that is no plan and says why, beside the file', async ({ page }) => {
  await page.goto('/');
  await page.getByRole('banner').getByRole('button', { name: '+ New' }).click();
  await page.getByRole('dialog', { name: 'New scenario' }).getByRole('button', { name: 'Import a plan…' }).click();
  const d = page.getByRole('dialog', { name: 'Import a plan' });
  await d.getByLabel('Plan file').setInputFiles({ name: 'notes.xml', mimeType: 'application/xml', buffer: Buffer.from('<html/>') });
  await expect(d.getByRole('alert')).toHaveText('The XML file is no MS Project file (its root is not Project).');
  await expect(d.getByRole('region', { name: 'Import preview' })).toHaveCount(0);
});

test('a plan whose title is already a scenario of this file is offered under a free name and imports', async ({ page, api }) => {
  const title = `Taken ${Date.now()}`;
  await api.post('/api/scenarios', { body: { name: title } });
  await api.post('/api/scenarios', { body: { name: `${title} 2` } });
  await page.goto('/');
  await page.getByRole('banner').getByRole('button', { name: '+ New' }).click();
  await page.getByRole('dialog', { name: 'New scenario' }).getByRole('button', { name: 'Import a plan…' }).click();
  const d = page.getByRole('dialog', { name: 'Import a plan' });
  await d.getByLabel('Plan file').setInputFiles({ name: 'roadmap.xml', mimeType: 'application/xml', buffer: Buffer.from(msProjectFile(title)) });
  await expect(d.getByLabel('New scenario')).toHaveValue(`${title} 3`);
  // A name typed over the offer that another scenario has is refused beside the field.
  await d.getByLabel('New scenario').fill(`${title} 2`);
  await d.getByRole('button', { name: 'Import', exact: true }).click();
  await expect(d.locator('.field-error')).toHaveText('Scenario name already in use');
  await expect(d.locator('.form-error')).toHaveCount(0);
  await d.getByLabel('New scenario').fill(`${title} 3`);
  await d.getByRole('button', { name: 'Import', exact: true }).click();
  await expect(d).toBeHidden();
  await expect(page.getByLabel('Scenario').locator('option:checked')).toHaveText(`${title} 3`);
});
