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
