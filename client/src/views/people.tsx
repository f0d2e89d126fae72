// People: employees with capacity, rate, manager and labels; their absences.
import { useRef, useState } from 'preact/hooks';
import { api, type Answer, type Schemas } from '../api/client';
import { bump, useStore, write } from '../store';
import { Field, FormDialog, fmtPd } from '../ui';
import { numberOrThrow } from '../errors';
import { fmtDate } from '../dates';
import { LabelsPanel, type Label } from './labels';
import { useLoad } from '../load';
import { DeletePersonDialog } from './personDelete';
import { dashboardHref } from '../dashboardLink';

type Employee = Answer<'/api/employees', 'get'>[number];
type Absence = Answer<'/api/absences', 'get'>['absences'][number];


export function PeopleView(props: { scenarioId: number }) {
  const version = useStore((s) => s.version);
  const [editing, setEditing] = useState<Employee | 'new' | null>(null);
  const [absenceFor, setAbsenceFor] = useState<Employee | null>(null);
  const [deleting, setDeleting] = useState<Employee | null>(null);

  const { data } = useLoad(
    () =>
      Promise.all([
        api.get('/api/employees', { query: { scenario_id: props.scenarioId } }),
        api.get('/api/absences', { query: { scenario_id: props.scenarioId } }),
        api.get('/api/labels', { query: { scenario_id: props.scenarioId } }),
      ]),
    [props.scenarioId, version],
  );
  const employees: Employee[] | null = data ? data[0] : null;
  const absences: Absence[] = data ? data[1].absences : [];
  const labels: Label[] = data ? data[2] : [];

  const byId = new Map((employees ?? []).map((e) => [e.id, e]));
  return (
    <div class="page">
      <div class="toolbar flat">
        <h2>People</h2>
        <span class="grow" />
        <button class="primary" onClick={() => setEditing('new')}>
          + Person
        </button>
      </div>
      <table class="data" aria-label="People">
        <thead>
          <tr>
            <th>Name</th>
            <th>Role</th>
            <th class="num">Capacity</th>
            <th class="num">Daily rate</th>
            <th>Manager</th>
            <th>Labels</th>
            <th>Absences</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {employees?.map((e) => {
            const own = absences.filter((a) => a.employee_id === e.id);
            return (
              <tr key={e.id} data-employee={e.id}>
                <td>
                  <button class="link" onClick={() => setEditing(e)}>
                    {e.name}
                  </button>
                  <small class="muted block">{e.email}</small>
                </td>
                <td>{e.role ?? ''}</td>
                <td class="num">{e.capacity ?? 100}%</td>
                <td class="num">{fmtPd(e.daily_rate)}</td>
                <td>{e.resource_manager_id ? byId.get(e.resource_manager_id)?.name ?? '' : ''}</td>
                <td>
                  {e.labels.map((l) => (
                    <a key={l.id} class="chip" href={dashboardHref('label', l.id)} title={`Dashboard of ${l.name}`} style={{ borderColor: l.color ?? '#98a2b3' }}>
                      {l.name}
                    </a>
                  ))}
                </td>
                <td>
                  {own.map((a) => (
                    <span key={a.id} class="chip">
                      {a.kind} {fmtDate(a.start_date)}–{fmtDate(a.end_date)}
                      <button
                        class="icon small"
                        aria-label={`Remove absence ${a.start_date}`}
                        onClick={() => write(() => api.del('/api/absences/{aid}', { path: { aid: a.id } }))}
                      >
                        ×
                      </button>
                    </span>
                  ))}
                </td>
                <td class="row-actions">
                  <a class="button-link" href={dashboardHref('employee', e.id)}>
                    Dashboard
                  </a>
                  <button onClick={() => setAbsenceFor(e)}>+ Absence</button>
                </td>
              </tr>
            );
          })}
          {employees?.length === 0 && (
            <tr>
              <td colSpan={8} class="muted">
                Nobody here yet. Add the people whose time you plan.
              </td>
            </tr>
          )}
        </tbody>
      </table>
      {editing && (
        <EmployeeDialog
          employee={editing === 'new' ? undefined : editing}
          employees={employees ?? []}
          labels={labels}
          scenarioId={props.scenarioId}
          onClose={() => setEditing(null)}
          onDelete={(x) => {
            setEditing(null);
            setDeleting(x);
          }}
        />
      )}
      {deleting && (
        <DeletePersonDialog
          person={deleting}
          others={(employees ?? []).filter((x) => x.id !== deleting.id)}
          scenarioId={props.scenarioId}
          onClose={() => setDeleting(null)}
          onDeleted={() => setDeleting(null)}
        />
      )}
      <LabelsPanel scenarioId={props.scenarioId} labels={labels} />
      {absenceFor && <AbsenceDialog employee={absenceFor} onClose={() => setAbsenceFor(null)} />}
    </div>
  );
}

const EMPLOYEE_FIELDS = ['name', 'email', 'role', 'capacity', 'daily_rate', 'resource_manager_id'] as const;

// Said before a person or label edit is saved: such edits are not recorded for undo, so they end
// the undo history of the scenario.
export const PERSON_BARRIER = 'Changes to people cannot be undone: saving ends the undo history, and earlier changes can no longer be undone.';

function EmployeeDialog(props: {
  employee?: Employee;
  employees: Employee[];
  labels: Label[];
  scenarioId: number;
  onClose: () => void;
  onDelete: (e: Employee) => void;
}) {
  const e = props.employee;
  // The labels ticked in the dialog; the difference to the stored ones is sent on Save.
  const stored = useRef(new Set(e?.labels.map((l) => l.id) ?? []));
  const [own, setOwn] = useState<Set<number>>(() => new Set(stored.current));
  const toggleLabel = (lid: number, on: boolean) => {
    const n = new Set(own);
    if (on) n.add(lid);
    else n.delete(lid);
    setOwn(n);
  };
  const saveLabels = async (empId: number) => {
    for (const lid of [...own, ...stored.current]) {
      const on = own.has(lid);
      if (on === stored.current.has(lid)) continue;
      if (on) await api.post('/api/employees/{emp_id}/labels/{lid}', { path: { emp_id: empId, lid } });
      else await api.del('/api/employees/{emp_id}/labels/{lid}', { path: { emp_id: empId, lid } });
      if (on) stored.current.add(lid);
      else stored.current.delete(lid);
    }
  };
  const [f, setF] = useState({
    name: e?.name ?? '',
    email: e?.email ?? '',
    role: e?.role ?? '',
    capacity: String(e?.capacity ?? 100),
    daily_rate: e?.daily_rate ? String(e.daily_rate) : '',
    resource_manager_id: e?.resource_manager_id ?? 0,
  });
  const set = (k: keyof typeof f) => (ev: Event) => setF({ ...f, [k]: (ev.currentTarget as HTMLInputElement).value });
  const save = async () => {
    const body = {
      name: f.name,
      email: f.email || null,
      role: f.role || null,
      capacity: numberOrThrow(f.capacity, 'capacity') ?? 100,
      daily_rate: numberOrThrow(f.daily_rate, 'daily_rate'),
      resource_manager_id: Number(f.resource_manager_id) || null,
    };
    if (e) {
      await api.put('/api/employees/{emp_id}', { path: { emp_id: e.id }, body });
      await saveLabels(e.id);
    } else await api.post('/api/employees', { body: { ...body, scenario_id: props.scenarioId } });
    bump();
    props.onClose();
  };
  // Deleting asks first, in a dialog of its own that shows what goes with the person.
  const remove = async () => {
    if (e) props.onDelete(e);
  };
  return (
    <FormDialog
      title={e ? `Edit ${e.name}` : 'New person'}
      onClose={props.onClose}
      onSubmit={save}
      onDelete={e ? remove : undefined}
      submit={e ? 'Save' : 'Add person'}
      fields={EMPLOYEE_FIELDS}
      note={PERSON_BARRIER}
    >
      <div class="grid-form">
        <Field label="Name" name="name">
          <input name="name" value={f.name} onInput={set('name')} />
        </Field>
        <Field label="E-mail" name="email">
          <input name="email" value={f.email} onInput={set('email')} placeholder="made up from the name when empty" />
        </Field>
        <Field label="Role" name="role">
          <input name="role" value={f.role} onInput={set('role')} />
        </Field>
        <Field label="Capacity %" name="capacity">
          <input name="capacity" inputMode="numeric" value={f.capacity} onInput={set('capacity')} />
        </Field>
        <Field label="Daily rate" name="daily_rate">
          <input name="daily_rate" inputMode="decimal" value={f.daily_rate} onInput={set('daily_rate')} placeholder="global price when empty" />
        </Field>
        <Field label="Resource manager" name="resource_manager_id">
          <select name="resource_manager_id" value={f.resource_manager_id} onChange={set('resource_manager_id')}>
            <option value={0}>(none)</option>
            {props.employees
              .filter((x) => x.id !== e?.id)
              .map((x) => (
                <option key={x.id} value={x.id}>
                  {x.name}
                </option>
              ))}
          </select>
        </Field>
        {e && props.labels.length > 0 && (
          <fieldset class="span2 label-picks">
            <legend>Labels</legend>
            {props.labels.map((l) => (
              <label key={l.id} class="check">
                <input type="checkbox" checked={own.has(l.id)} onChange={(ev) => toggleLabel(l.id, ev.currentTarget.checked)} />
                <span class="swatch" style={{ background: l.color ?? '#98a2b3' }} /> {l.name}
              </label>
            ))}
          </fieldset>
        )}
      </div>
    </FormDialog>
  );
}

const ABSENCE_FIELDS = ['kind', 'note', 'start_date', 'end_date'] as const;

function AbsenceDialog(props: { employee: Employee; onClose: () => void }) {
  const [f, setF] = useState({ kind: 'vacation', start_date: '', end_date: '', note: '' });
  const set = (k: keyof typeof f) => (ev: Event) => setF({ ...f, [k]: (ev.currentTarget as HTMLInputElement).value });
  const save = async () => {
    await api.post('/api/absences', {
      body: { employee_id: props.employee.id, kind: f.kind as NonNullable<Schemas['AbsenceCreate']['kind']>, start_date: f.start_date, end_date: f.end_date, note: f.note || null },
    });
    bump();
    props.onClose();
  };
  return (
    <FormDialog title={`Absence of ${props.employee.name}`} onClose={props.onClose} onSubmit={save} submit="Add absence" fields={ABSENCE_FIELDS}>
      <div class="grid-form">
        <Field label="Kind" name="kind">
          <select name="kind" value={f.kind} onChange={set('kind')}>
            {['vacation', 'sick', 'other'].map((k) => (
              <option key={k} value={k}>
                {k}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Note" name="note">
          <input name="note" value={f.note} onInput={set('note')} />
        </Field>
        <Field label="From" name="start_date">
          <input name="start_date" type="date" value={f.start_date} onInput={set('start_date')} />
        </Field>
        <Field label="To" name="end_date">
          <input name="end_date" type="date" value={f.end_date} onInput={set('end_date')} />
        </Field>
      </div>
    </FormDialog>
  );
}
