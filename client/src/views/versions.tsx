// Versions of a scenario: snapshots to go back to, the baseline the Gantt compares against,
// templates to start new scenarios from, and the file exports.
import { useState } from 'preact/hooks';
import { api, type Answer } from '../api/client';
import { bump, loadScenarios, showError, toast, useStore, write } from '../store';
import { Field, FormDialog, fmtWhen } from '../ui';
import { useLoad } from '../load';
import { ComparePanel } from './compare';

type Snapshot = Answer<'/api/scenarios/{sid}/snapshots', 'get'>[number];
type Template = Answer<'/api/templates/', 'get'>[number];
type Baseline = Answer<'/api/scenarios/{sid}/baseline', 'get'>;

const EXPORTS = [
  { format: 'xlsx', label: 'Excel workbook' },
  { format: 'csv', label: 'CSV files (zip)' },
  { format: 'json', label: 'JSON' },
  { format: 'msproject', label: 'MS Project XML' },
] as const;

export function VersionsView(props: { scenarioId: number }) {
  const sid = props.scenarioId;
  const version = useStore((s) => s.version);
  const scenarios = useStore((s) => s.scenarios);
  const [compareWith, setCompareWith] = useState('');
  const [dialog, setDialog] = useState<null | { kind: 'snapshot' } | { kind: 'template' } | { kind: 'apply'; template: Template } | { kind: 'restore'; snapshot: Snapshot }>(null);

  const { data } = useLoad(
    () =>
      Promise.all([
        api.get('/api/scenarios/{sid}/snapshots', { path: { sid } }),
        api.get('/api/scenarios/{sid}/baseline', { path: { sid } }),
        api.get('/api/templates/'),
      ]),
    [sid, version],
  );
  const snapshots: Snapshot[] | null = data ? data[0] : null;
  const baseline: Baseline | null = data ? data[1] : null;
  const templates: Template[] = data ? data[2] : [];

  const name = scenarios.find((s) => s.id === sid)?.name ?? 'scenario';
  const pinnedId = baseline?.snapshot?.id ?? null;

  const pin = async (s: Snapshot) => {
    const ok = await write(() => api.put('/api/scenarios/{sid}/baseline', { path: { sid }, body: { snapshot_id: s.id } }));
    if (ok !== undefined) toast(`Baseline set to “${s.name}”`);
  };
  const unpin = async () => {
    const ok = await write(() => api.del('/api/scenarios/{sid}/baseline', { path: { sid } }));
    if (ok !== undefined) toast('Baseline cleared');
  };
  const remove = async (s: Snapshot) => {
    if (!confirm(`Delete the snapshot “${s.name}”?`)) return;
    const ok = await write(() => api.del('/api/scenarios/{sid}/snapshots/{snap_id}', { path: { sid, snap_id: s.id } }));
    if (ok !== undefined) toast('Snapshot deleted');
  };
  const removeTemplate = async (t: Template) => {
    if (!confirm(`Delete the template “${t.name}”?`)) return;
    const ok = await write(() => api.del('/api/templates/{tid}', { path: { tid: t.id } }));
    if (ok !== undefined) toast('Template deleted');
  };

  return (
    <div class="page narrow-page versions">
      <div class="toolbar flat">
        <h2>Snapshots</h2>
        <span class="grow" />
        <button class="primary" onClick={() => setDialog({ kind: 'snapshot' })}>
          Take snapshot
        </button>
      </div>
      <p class="muted">
        A snapshot keeps the whole scenario as it is now. Restore one to go back to it; pin one as the baseline to see
        its dates as ghost bars on the Gantt.
      </p>
      {snapshots === null ? (
        <p>Loading…</p>
      ) : snapshots.length === 0 ? (
        <p class="muted">No snapshots yet.</p>
      ) : (
        <table class="data" aria-label="Snapshots">
          <thead>
            <tr>
              <th>Name</th>
              <th>Taken</th>
              <th>Kind</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {snapshots.map((s) => (
              <tr key={s.id} class={s.id === pinnedId ? 'pinned' : ''}>
                <td>
                  {s.name}
                  {s.id === pinnedId && <span class="badge">Baseline</span>}
                </td>
                <td>{fmtWhen(s.created_at)}</td>
                <td>{s.kind}</td>
                <td class="row-actions">
                  {s.id === pinnedId ? (
                    <button onClick={unpin}>Unpin baseline</button>
                  ) : (
                    <button onClick={() => pin(s)}>Pin as baseline</button>
                  )}
                  <button onClick={() => setCompareWith(`snapshot:${s.id}`)}>Compare</button>
                  <button onClick={() => setDialog({ kind: 'restore', snapshot: s })}>Restore…</button>
                  <button class="danger" disabled={s.id === pinnedId} title={s.id === pinnedId ? 'Unpin the baseline first' : ''} onClick={() => remove(s)}>
                    Delete
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {baseline && baseline.snapshot && baseline.missing_count > 0 && (
        <p class="muted">
          {baseline.missing_count} item(s) of the baseline no longer exist in the scenario.
        </p>
      )}

      <h2>Compare</h2>
      <p class="muted">What differs between “{name}” (left) and another scenario or a snapshot (right): dates and costs per project, Plan per person and month.</p>
      <ComparePanel scenarioId={sid} snapshots={snapshots ?? []} target={compareWith} onTarget={setCompareWith} />

      <div class="toolbar flat">
        <h2>Templates</h2>
        <span class="grow" />
        <button onClick={() => setDialog({ kind: 'template' })}>Save as template</button>
      </div>
      {templates.length === 0 ? (
        <p class="muted">No templates yet. A template starts new scenarios from the content of this one.</p>
      ) : (
        <table class="data" aria-label="Templates">
          <thead>
            <tr>
              <th>Name</th>
              <th>Description</th>
              <th>Saved</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {templates.map((t) => (
              <tr key={t.id}>
                <td>{t.name}</td>
                <td>{t.description ?? ''}</td>
                <td>{fmtWhen(t.created_at)}</td>
                <td class="row-actions">
                  <button onClick={() => setDialog({ kind: 'apply', template: t })}>New scenario from it…</button>
                  <button class="danger" onClick={() => removeTemplate(t)}>
                    Delete
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}

      <h2>Export</h2>
      <p class="muted">Download “{name}” as a file.</p>
      <div class="toolbar flat wrap">
        {EXPORTS.map((x) => (
          <a key={x.format} class="button" href={`/api/scenarios/${sid}/export?format=${x.format}`} download>
            {x.label}
          </a>
        ))}
      </div>

      {dialog?.kind === 'snapshot' && <NameDialog title="Take snapshot" submit="Take snapshot" initial={`${name} ${new Date().toISOString().slice(0, 10)}`} onClose={() => setDialog(null)} onSave={async (n) => {
        await api.post('/api/scenarios/{sid}/snapshots', { path: { sid }, body: { name: n } });
        toast('Snapshot taken');
      }} />}
      {dialog?.kind === 'template' && <NameDialog title="Save as template" submit="Save template" initial={name} withDescription onClose={() => setDialog(null)} onSave={async (n, d) => {
        await api.post('/api/templates/from/{sid}', { path: { sid }, body: { name: n, description: d } });
        toast('Template saved');
      }} />}
      {dialog?.kind === 'apply' && <NameDialog title={`New scenario from “${dialog.template.name}”`} submit="Create scenario" initial={dialog.template.name} onClose={() => setDialog(null)} onSave={async (n) => {
        const created = await api.post('/api/templates/{tid}/apply', { path: { tid: dialog.template.id }, body: { name: n } });
        await loadScenarios(created.id);
        toast(`Scenario “${created.name}” created`);
      }} />}
      {dialog?.kind === 'restore' && (
        <RestoreDialog sid={sid} snapshot={dialog.snapshot} baseline={baseline?.snapshot?.name ?? null} onClose={() => setDialog(null)} />
      )}
    </div>
  );
}

function NameDialog(props: {
  title: string;
  submit: string;
  initial: string;
  withDescription?: boolean;
  onClose: () => void;
  onSave: (name: string, description: string) => Promise<void>;
}) {
  const [name, setName] = useState(props.initial);
  const [description, setDescription] = useState('');
  const save = async () => {
    await props.onSave(name, description);
    bump();
    props.onClose();
  };
  return (
    <FormDialog title={props.title} onClose={props.onClose} onSubmit={save} submit={props.submit} fields={['name', 'description']}>
      <Field label="Name" name="name">
        <input name="name" value={name} onInput={(e) => setName(e.currentTarget.value)} />
      </Field>
      {props.withDescription && (
        <Field label="Description" name="description">
          <input name="description" value={description} onInput={(e) => setDescription(e.currentTarget.value)} />
        </Field>
      )}
    </FormDialog>
  );
}

function RestoreDialog(props: { sid: number; snapshot: Snapshot; baseline: string | null; onClose: () => void }) {
  const restore = async () => {
    const r = await api.post('/api/scenarios/{sid}/snapshots/{snap_id}/restore', { path: { sid: props.sid, snap_id: props.snapshot.id } });
    const extra = r.skipped_attachments > 0 ? ` (${r.skipped_attachments} attachment(s) could not be restored)` : '';
    const unpinned = r.baseline_cleared ? '; the baseline was unpinned, pin one again to compare against it' : '';
    toast(`Restored “${props.snapshot.name}”${extra}${unpinned}`);
    bump();
    props.onClose();
  };
  return (
    <FormDialog
      title="Restore snapshot"
      onClose={props.onClose}
      onSubmit={restore}
      submit="Restore"
      note={
        props.baseline !== null
          ? `The baseline “${props.baseline}” is unpinned by the restore (every row gets a new id): the Gantt shows no baseline until you pin one again.`
          : undefined
      }
    >
      <p>
        Replace everything in this scenario with the snapshot <strong>{props.snapshot.name}</strong>? The current content
        is replaced and the changes made before cannot be undone any more; take a snapshot first to keep it.
      </p>
    </FormDialog>
  );
}

export async function cloneScenario(sid: number) {
  const created = await write(() => api.post('/api/scenarios/{sid}/clone', { path: { sid } }));
  if (created) {
    await loadScenarios(created.id).catch(showError);
    toast(`Cloned as “${created.name}”`);
  }
}
