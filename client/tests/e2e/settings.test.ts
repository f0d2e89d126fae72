import { expect, test, type Api } from '../support/fixtures';

const weekendsSetting = async (api: Api) => String((await api.get('/api/settings')).workdays_include_weekends);

test('the working-week switch warns first, then stores 1 or 0; Cancel changes nothing', async ({ page, api }) => {
  expect(await weekendsSetting(api)).toBe('0');
  try {
    await page.goto('/#/settings');
    const box = page.getByRole('checkbox', { name: 'Saturdays and Sundays are workdays' });
    await expect(box).not.toBeChecked();

    await box.click();
    const warn = page.getByRole('dialog', { name: 'Change the working week' });
    await expect(warn).toContainText('reschedules every project');
    await expect(warn).toContainText('nothing done so far can be undone');
    await warn.getByRole('button', { name: 'Cancel' }).click();
    await expect(warn).toBeHidden();
    await expect(box).not.toBeChecked();
    expect(await weekendsSetting(api)).toBe('0');

    await box.click();
    await warn.getByRole('button', { name: 'Count weekends as workdays' }).click();
    await expect(page.getByRole('status').filter({ hasText: 'Weekends are now workdays' })).toBeVisible();
    await expect(box).toBeChecked();
    await expect(page.getByRole('alert')).toHaveCount(0);
    expect(await weekendsSetting(api)).toBe('1');

    await box.click();
    await warn.getByRole('button', { name: 'Count weekdays only' }).click();
    await expect(box).not.toBeChecked();
    expect(await weekendsSetting(api)).toBe('0');
  } finally {
    // Every later journey on this server counts Monday to Friday.
    await api.put('/api/settings/{key}', { path: { key: 'workdays_include_weekends' }, body: { value: '0' } });
  }
});

test('the assistant tools are listed by kind with switches and call counts; a switch is stored at once', async ({ page, api }) => {
  try {
    await page.goto('/#/settings');
    const section = page.getByRole('region', { name: 'Assistant tools' });
    await expect(section.getByRole('table', { name: 'Reading the plan' }).getByRole('checkbox', { name: 'list_projects' })).toBeChecked();
    const deleting = section.getByRole('table', { name: 'Deleting' });
    await expect(deleting.getByRole('checkbox')).toHaveCount(2);
    await expect(section.getByRole('checkbox', { name: 'search_tools' })).toHaveCount(0);
    await expect(section.getByRole('row').filter({ hasText: 'list_tasks' })).toContainText('0 calls');

    const box = deleting.getByRole('checkbox', { name: 'delete_epic' });
    await box.click();
    await expect(page.getByRole('status').filter({ hasText: 'delete_epic is off' })).toBeVisible();
    await expect(box).not.toBeChecked();
    expect((await api.get('/api/chat/tools')).disabled).toEqual(['delete_epic']);
    await section.getByRole('heading', { name: 'Assistant tools' }).scrollIntoViewIfNeeded();
    await page.screenshot({ path: 'test-results/assistant-tools.png' });

    await page.reload();
    await expect(page.getByRole('region', { name: 'Assistant tools' }).getByRole('checkbox', { name: 'delete_epic' })).not.toBeChecked();
    await page.getByRole('region', { name: 'Assistant tools' }).getByRole('checkbox', { name: 'delete_epic' }).click();
    await expect(page.getByRole('status').filter({ hasText: 'delete_epic is on' })).toBeVisible();
    expect((await api.get('/api/chat/tools')).disabled).toEqual([]);
    await expect(page.getByRole('alert')).toHaveCount(0);
  } finally {
    await api.put('/api/chat/tools', { body: { disabled: [] } });
  }
});
