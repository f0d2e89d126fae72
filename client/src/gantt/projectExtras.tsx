// A project's manager, labels and whether the figures leave it out, edited in the project dialog
// and written on Save with the project itself.
import { useState } from 'preact/hooks';
import { useLoad } from '../load';
import { api, type Answer } from '../api/client';
import { Field } from '../ui';
import type { Project } from './model';

type Employee = Answer<'/api/employees', 'get'>[number];
type Label = Answer<'/api/labels', 'get'>[number];

export interface ProjectExtras {
  fields: { manager_id: number | null; ignored: boolean };
  // Attaches and detaches the labels that changed; called once the project is saved.
  saveLabels: (projectId: number) => Promise<void>;
  view: preact.JSX.Element;
}

export function useProjectExtras(project: Project | undefined, scenarioId: number): ProjectExtras {
  const loaded = useLoad(
    () => Promise.all([api.get('/api/employees', { query: { scenario_id: scenarioId } }), api.get('/api/labels', { query: { scenario_id: scenarioId } })]),
    [scenarioId],
  );
  const people: Employee[] = loaded.data ? loaded.data[0] : [];
  const labels: Label[] | null = loaded.data ? loaded.data[1] : loaded.error ? [] : null;
  const [manager, setManager] = useState<number>(project?.manager_id ?? 0);
  const [ignored, setIgnored] = useState<boolean>(project?.ignored ?? false);
  const before = new Set((project?.labels ?? []).map((l) => l.id));
  const [chosen, setChosen] = useState<Set<number>>(() => new Set(before));

  const saveLabels = async (pid: number) => {
    for (const l of labels ?? []) {
      const on = chosen.has(l.id);
      if (on && !before.has(l.id)) await api.post('/api/projects/{pid}/labels/{lid}', { path: { pid, lid: l.id } });
      if (!on && before.has(l.id)) await api.del('/api/projects/{pid}/labels/{lid}', { path: { pid, lid: l.id } });
    }
  };
  const toggle = (id: number, on: boolean) => {
    const n = new Set(chosen);
    if (on) n.add(id);
    else n.delete(id);
    setChosen(n);
  };
  const view = (
    <>
      <Field label="Manager" name="manager_id">
        <select name="manager_id" value={manager} onChange={(e) => setManager(Number(e.currentTarget.value))}>
          <option value={0}>(none)</option>
          {people.map((e) => (
            <option key={e.id} value={e.id}>
              {e.name}
            </option>
          ))}
        </select>
      </Field>
      <label class="check field-check">
        <input type="checkbox" name="ignored" checked={ignored} onChange={(e) => setIgnored(e.currentTarget.checked)} />
        Leave out of totals and dashboards
      </label>
      <fieldset class="span2 label-picks">
        <legend>Labels</legend>
        {labels === null && <span class="muted">Loading…</span>}
        {labels?.length === 0 && <span class="muted">No labels yet: add them under People.</span>}
        {labels?.map((l) => (
          <label key={l.id} class="check">
            <input type="checkbox" checked={chosen.has(l.id)} onChange={(e) => toggle(l.id, e.currentTarget.checked)} />
            <span class="swatch" style={{ background: l.color ?? '#98a2b3' }} /> {l.name}
          </label>
        ))}
      </fieldset>
    </>
  );
  return { fields: { manager_id: manager || null, ignored }, saveLabels, view };
}
