// Labels of a scenario: create, rename, recolour and delete them; people and projects carry them.
import { useState } from 'preact/hooks';
import { api, type Answer } from '../api/client';
import { bump, toast } from '../store';
import { Field, FormDialog } from '../ui';
import { dashboardHref } from '../dashboardLink';

export type Label = Answer<'/api/labels', 'get'>[number];

export function LabelsPanel(props: { scenarioId: number; labels: Label[] }) {
  const [editing, setEditing] = useState<Label | 'new' | null>(null);
  return (
    <section class="labels-panel">
      <div class="toolbar flat">
        <h2>Labels</h2>
        <span class="grow" />
        <a class="button-link" href={dashboardHref('unlabeled', 0)}>
          Projects without a label
        </a>
        <button onClick={() => setEditing('new')}>+ Label</button>
      </div>
      {props.labels.length === 0 ? (
        <p class="muted">No labels yet. Labels group people and projects, for example by team or skill.</p>
      ) : (
        <div class="chips" aria-label="Labels">
          {props.labels.map((l) => (
            <button key={l.id} class="chip" style={{ borderColor: l.color ?? '#98a2b3' }} title="Edit label" onClick={() => setEditing(l)}>
              {l.name}
            </button>
          ))}
        </div>
      )}
      {editing && <LabelDialog scenarioId={props.scenarioId} label={editing === 'new' ? undefined : editing} onClose={() => setEditing(null)} />}
    </section>
  );
}

function LabelDialog(props: { scenarioId: number; label?: Label; onClose: () => void }) {
  const l = props.label;
  const [name, setName] = useState(l?.name ?? '');
  const [color, setColor] = useState(l?.color ?? '#7c3aed');
  const save = async () => {
    if (l) await api.put('/api/labels/{lid}', { path: { lid: l.id }, body: { name, color } });
    else await api.post('/api/labels', { body: { name, color, scenario_id: props.scenarioId } });
    bump();
    props.onClose();
  };
  const remove = async () => {
    if (!l || !confirm(`Delete the label “${l.name}”? People and projects lose it. This cannot be undone.`)) return;
    await api.del('/api/labels/{lid}', { path: { lid: l.id } });
    toast(`Label “${l.name}” deleted`);
    bump();
    props.onClose();
  };
  return (
    <FormDialog
      title={l ? `Edit label ${l.name}` : 'New label'}
      onClose={props.onClose}
      onSubmit={save}
      onDelete={l ? remove : undefined}
      submit={l ? 'Save' : 'Add label'}
      fields={['name', 'color']}
      note="Changes to labels cannot be undone: saving ends the undo history, and earlier changes can no longer be undone."
    >
      <div class="grid-form">
        <Field label="Name" name="name">
          <input name="name" value={name} onInput={(e) => setName(e.currentTarget.value)} />
        </Field>
        <Field label="Colour" name="color">
          <input name="color" type="color" value={color} onInput={(e) => setColor(e.currentTarget.value)} />
        </Field>
      </div>
    </FormDialog>
  );
}
