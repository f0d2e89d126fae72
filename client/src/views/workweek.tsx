// The working-week switch: whether Saturdays and Sundays count as workdays. The setting takes "0"
// or "1"; switching it recounts the planned effort of every project and ends every undo history,
// so the user confirms first.
import { useState } from 'preact/hooks';
import { api } from '../api/client';
import { refreshUndo, toast, write } from '../store';
import { Dialog } from '../ui';

export const weekendsOn = (v: unknown) => String(v ?? '').trim() === '1';

export function WorkweekSection(props: { value: unknown }) {
  const on = weekendsOn(props.value);
  const [asking, setAsking] = useState<boolean | null>(null);
  const apply = async (next: boolean) => {
    setAsking(null);
    const r = await write(() => api.put('/api/settings/{key}', { path: { key: 'workdays_include_weekends' }, body: { value: next ? '1' : '0' } }));
    if (r === undefined) return;
    const count = (r as { recomputed_projects?: number }).recomputed_projects;
    toast(
      `${next ? 'Weekends are now workdays' : 'Only Monday to Friday are workdays now'}` +
        (count !== undefined ? `: the effort of ${count} project${count === 1 ? '' : 's'} was recounted.` : '.'),
    );
    void refreshUndo();
  };
  return (
    <section>
      <h2>Working week</h2>
      <label class="check big">
        <input
          type="checkbox"
          checked={on}
          onClick={(e) => {
            // The box shows the stored value until the switch is confirmed and saved.
            e.preventDefault();
            setAsking(!on);
          }}
        />
        Saturdays and Sundays are workdays
      </label>
      <p class="muted">Dates are moved on workdays: this changes how the scheduler counts days from now on.</p>
      {asking !== null && (
        <Dialog title="Change the working week" onClose={() => setAsking(null)}>
          <p>
            {asking ? 'Count Saturdays and Sundays as workdays?' : 'Count only Monday to Friday as workdays?'} This reschedules every
            project in every scenario:
          </p>
          <ul>
            <li>the planned effort of every task is spread again over the new workdays;</li>
            <li>Plan figures typed by hand that no longer fit are dropped;</li>
            <li>nothing done so far can be undone afterwards.</li>
          </ul>
          <p class="muted">Task and project dates stay as they are.</p>
          <div class="actions">
            <button type="button" onClick={() => setAsking(null)}>
              Cancel
            </button>
            <button type="button" class="primary" onClick={() => apply(asking)}>
              {asking ? 'Count weekends as workdays' : 'Count weekdays only'}
            </button>
          </div>
        </Dialog>
      )}
    </section>
  );
}
