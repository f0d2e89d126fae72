// Deleting a person: first what goes with them (their assignments, their allocation tasks, their
// booked actuals), and the choice to hand that work to someone else before they go.
import { useState } from 'preact/hooks';
import { useLoad } from '../load';
import { api, ApiError, type Answer } from '../api/client';
import { bump, toast } from '../store';
import { Field, FormDialog, fmtPd, MONTHS } from '../ui';

type Preview = Answer<'/api/employees/{emp_id}/resolve-preview', 'get'>;
interface Person {
  id: number;
  name: string;
}

// Every month a plan can hold: the preview and the hand-over look at all of a person's work.
const ALL_FROM = '1900-01';
const ALL_TO = '2999-12';

export function DeletePersonDialog(props: { person: Person; others: Person[]; scenarioId: number; onClose: () => void; onDeleted: () => void }) {
  const p = props.person;
  const loaded = useLoad(
    () => api.get('/api/employees/{emp_id}/resolve-preview', { path: { emp_id: p.id }, query: { from: ALL_FROM, to: ALL_TO, scenario_id: props.scenarioId } }),
    [],
    { quiet: true },
  );
  const preview: Preview | null = loaded.data;
  const [target, setTarget] = useState(0);
  const loadError = loaded.error ? (loaded.error instanceof ApiError ? loaded.error.message : String(loaded.error)) : null;
  const tasks = preview?.tasks.filter((t) => !t.is_allocation) ?? [];
  const allocations = preview?.tasks.filter((t) => t.is_allocation) ?? [];
  const actual = (preview?.actual_by_project_month ?? []).reduce((s, a) => s + a.actual_pd, 0);
  const projectName = new Map((preview?.tasks ?? []).map((t) => [t.project_id, t.project_name]));
  const hasWork = tasks.length + allocations.length > 0 || actual > 0;
  const targetName = props.others.find((o) => o.id === target)?.name;

  // A refusal of the hand-over stops before the delete; the dialog shows it and stays open.
  const run = async () => {
    try {
      if (target && hasWork) {
        const r = await api.post('/api/employees/resolve', {
          query: { scenario_id: props.scenarioId },
          body: { source_employee_id: p.id, target_employee_ids: [target], year_month_from: ALL_FROM, year_month_to: ALL_TO, split_mode: 'equal' },
        });
        toast(`${r.tasks_reassigned} task${r.tasks_reassigned === 1 ? '' : 's'} and ${fmtPd(r.total_actual)} PD of actuals handed to ${targetName}`);
      }
      await api.del('/api/employees/{emp_id}', { path: { emp_id: p.id } });
    } finally {
      bump();
    }
    toast(`${p.name} deleted`);
    props.onDeleted();
  };

  return (
    <FormDialog
      title={`Delete ${p.name}`}
      onClose={props.onClose}
      onSubmit={run}
      submit={target && hasWork ? `Hand over to ${targetName} and delete` : `Delete ${p.name}`}
      danger
      wide
      note="Deleting a person cannot be undone."
    >
      {preview === null && !loadError && <p class="muted">Looking at {p.name}’s work…</p>}
      {loadError && <p class="form-error">{loadError}</p>}
      {preview && !hasWork && <p>{p.name} has no assignments and no booked actuals. Nothing else changes.</p>}
      {preview && hasWork && (
        <>
          <p>Deleting {p.name} also removes:</p>
          <ul class="delete-preview">
            {tasks.length > 0 && (
              <li>
                their place on {tasks.length} task{tasks.length === 1 ? '' : 's'}:
                <ul>
                  {tasks.slice(0, 12).map((t) => (
                    <li key={t.id}>
                      {t.name} <small class="muted">· {t.project_name} · {t.start_date} – {t.end_date}</small>
                    </li>
                  ))}
                  {tasks.length > 12 && <li class="muted">and {tasks.length - 12} more</li>}
                </ul>
              </li>
            )}
            {allocations.length > 0 && (
              <li>
                the planned time on {allocations.length} project allocation{allocations.length === 1 ? '' : 's'} (
                {allocations.map((t) => t.project_name).join(', ')}); the rows stay without a person
              </li>
            )}
            {actual > 0 && (
              <li>
                {fmtPd(actual)} PD of booked actuals on {[...new Set(preview.actual_by_project_month.map((a) => a.project_id))].map((id) => projectName.get(id) ?? `project ${id}`).join(', ')}{' '}
                ({preview.actual_by_project_month.map((a) => `${MONTHS[a.month - 1]} ${a.year}`).join(', ')})
              </li>
            )}
          </ul>
          <Field label="Hand this work to" hint="The person you pick takes over the tasks, the planned allocations and the booked actuals.">
            <select value={target} onChange={(e) => setTarget(Number(e.currentTarget.value))}>
              <option value={0}>nobody: delete it with {p.name}</option>
              {props.others.map((o) => (
                <option key={o.id} value={o.id}>
                  {o.name}
                </option>
              ))}
            </select>
          </Field>
        </>
      )}
    </FormDialog>
  );
}
