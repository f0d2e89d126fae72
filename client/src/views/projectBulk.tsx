// What can be done to several projects at once: give them a label, leave them out of the figures
// or take them back in.
import { useLoad } from '../load';
import { api, type Answer } from '../api/client';
import { toast, write } from '../store';

type Label = Answer<'/api/labels', 'get'>[number];

export function ProjectBulkBar(props: { scenarioId: number; ids: number[]; onDone: () => void }) {
  const labels: Label[] = useLoad(() => api.get('/api/labels', { query: { scenario_id: props.scenarioId } }), [props.scenarioId]).data ?? [];
  const n = props.ids.length;
  const what = `${n} project${n === 1 ? '' : 's'}`;
  const ignore = async (ignored: boolean) => {
    const r = await write(() => api.put('/api/projects/bulk-ignore', { body: { project_ids: props.ids, ignored } }));
    if (r) {
      toast(ignored ? `${what} left out of the figures` : `${what} counted again`);
      props.onDone();
    }
  };
  const label = async (lid: number) => {
    const l = labels.find((x) => x.id === lid);
    const r = await write(() => api.post('/api/projects/bulk-add-labels', { body: { project_ids: props.ids, label_ids: [lid] } }));
    if (r) {
      toast(`Label “${l?.name ?? ''}” given to ${what}`);
      props.onDone();
    }
  };
  if (!n) return null;
  return (
    <div class="toolbar flat wrap bulk-projects" role="toolbar" aria-label="Selected projects">
      <strong>{what} selected</strong>
      <select aria-label="Give the selected projects a label" value="" disabled={!labels.length} onChange={(e) => e.currentTarget.value && label(Number(e.currentTarget.value))}>
        <option value="">{labels.length ? 'Give them a label…' : 'No labels yet'}</option>
        {labels.map((l) => (
          <option key={l.id} value={l.id}>
            {l.name}
          </option>
        ))}
      </select>
      <button onClick={() => ignore(true)}>Leave out of the figures</button>
      <button onClick={() => ignore(false)}>Count them again</button>
      <button class="link" onClick={props.onDone}>
        Clear the selection
      </button>
    </div>
  );
}
