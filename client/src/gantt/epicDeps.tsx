// Predecessor epics picked by name: the chosen ones as chips, the others of the scenario in a list
// grouped by project. The value stays the server's comma-separated ids.
import { api, type Answer } from '../api/client';
import { getState } from '../store';
import { useLoad } from '../load';

type EpicOut = Answer<'/api/epics', 'get'>[number];
type ProjectOut = Answer<'/api/projects', 'get'>[number];

export const splitIds = (csv: string) =>
  csv
    .split(',')
    .map((x) => x.trim())
    .filter(Boolean);

export function EpicPredecessors(props: { value: string; onChange: (csv: string) => void; epicId?: number }) {
  const loaded = useLoad(async () => {
    const sid = getState().scenarioId;
    if (sid === null) return [[], []] as [EpicOut[], ProjectOut[]];
    return Promise.all([api.get('/api/epics', { query: { scenario_id: sid } }), api.get('/api/projects', { query: { scenario_id: sid } })]);
  }, []);
  const epics: EpicOut[] | null = loaded.data ? loaded.data[0] : loaded.error ? [] : null;
  const projects: ProjectOut[] = loaded.data ? loaded.data[1] : [];
  const chosen = splitIds(props.value);
  const byId = new Map((epics ?? []).map((e) => [String(e.id), e]));
  const projectName = new Map(projects.map((p) => [p.id, p.name]));
  const free = (epics ?? []).filter((e) => e.id !== props.epicId && !chosen.includes(String(e.id)));
  const groups = projects.map((p) => ({ project: p, epics: free.filter((e) => e.project_id === p.id) })).filter((g) => g.epics.length);
  const remove = (id: string) => props.onChange(chosen.filter((x) => x !== id).join(','));
  return (
    <div class="field span2">
      <span class="field-title">Predecessor epics</span>
      <div class="chips" aria-label="Predecessor epics">
        {chosen.map((id) => {
          const e = byId.get(id);
          const name = e ? e.name : epics ? `unknown epic #${id}` : '…';
          return (
            <span key={id} class="chip" style={{ borderColor: e?.color ?? '#98a2b3' }}>
              {name}
              {e && projectName.get(e.project_id) ? <small class="muted"> · {projectName.get(e.project_id)}</small> : null}
              <button type="button" class="icon small" aria-label={`Remove predecessor ${name}`} onClick={() => remove(id)}>
                ×
              </button>
            </span>
          );
        })}
        {chosen.length === 0 && <span class="muted">None: this epic can start any time.</span>}
      </div>
      <select
        aria-label="Add predecessor epic"
        value=""
        disabled={!free.length}
        onChange={(ev) => {
          const v = ev.currentTarget.value;
          if (v) props.onChange([...chosen, v].join(','));
        }}
      >
        <option value="">{epics === null ? 'Loading epics…' : free.length ? 'Add a predecessor epic…' : 'No other epic to wait for'}</option>
        {groups.map((g) => (
          <optgroup key={g.project.id} label={g.project.name}>
            {g.epics.map((e) => (
              <option key={e.id} value={e.id}>
                {e.name}
              </option>
            ))}
          </optgroup>
        ))}
      </select>
      <small>Each predecessor finishes before this epic starts: a predecessor that ends later pushes this epic later.</small>
    </div>
  );
}
