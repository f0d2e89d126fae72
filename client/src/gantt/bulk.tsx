// The Gantt's bulk mode (delete or set the status of many rows in one undoable step) and its
// saved filters (named filter texts kept per scenario).
import { useState } from 'preact/hooks';
import { useLoad } from '../load';
import { api, ApiError, type Answer } from '../api/client';
import { showError, toast, useStore, write } from '../store';
import { Dialog } from '../ui';
import type { Row } from './model';

type SavedFilter = Answer<'/api/scenarios/{sid}/gantt-filters', 'get'>[number];
const STATUSES = ['new', 'in_progress', 'done', 'blocked'] as const;
const STATUS_LABEL: Record<(typeof STATUSES)[number], string> = {
  new: 'New',
  in_progress: 'In progress',
  done: 'Done',
  blocked: 'Blocked',
};

function idsOf(rows: Row[]) {
  return {
    project_ids: rows.filter((r) => r.kind === 'project').map((r) => r.id),
    epic_ids: rows.filter((r) => r.kind === 'epic').map((r) => r.id),
    task_ids: rows.filter((r) => r.kind === 'task').map((r) => r.id),
  };
}

export function BulkBar(props: { marked: Row[]; onClear: () => void; onDone: () => void }) {
  const [confirming, setConfirming] = useState(false);
  const [status, setStatus] = useState<(typeof STATUSES)[number]>('done');
  const ids = idsOf(props.marked);
  const issues = ids.epic_ids.length + ids.task_ids.length;
  const applyStatus = async () => {
    const r = await write(() => api.post('/api/bulk/status', { body: { epic_ids: ids.epic_ids, task_ids: ids.task_ids, status } }));
    if (r) {
      toast(`Status set to ${STATUS_LABEL[status]} on ${r.updated.epics + r.updated.tasks} row(s)`);
      props.onClear();
    }
  };
  const remove = async () => {
    const r = await write(() => api.post('/api/bulk/delete', { body: ids }));
    setConfirming(false);
    if (r) {
      toast(`Deleted ${r.deleted.projects} project(s), ${r.deleted.epics} epic(s) and ${r.deleted.tasks} task(s)`);
      props.onClear();
    }
  };
  return (
    <div class="bulk-bar" role="toolbar" aria-label="Selected rows">
      <strong>{props.marked.length} selected</strong>
      <label>
        Status{' '}
        <select aria-label="New status" value={status} onChange={(e) => setStatus(e.currentTarget.value as typeof status)}>
          {STATUSES.map((s) => (
            <option key={s} value={s}>
              {STATUS_LABEL[s]}
            </option>
          ))}
        </select>
      </label>
      <button disabled={issues === 0} onClick={applyStatus}>
        Set status
      </button>
      <button class="danger" disabled={props.marked.length === 0} onClick={() => setConfirming(true)}>
        Delete…
      </button>
      <span class="grow" />
      <button onClick={props.onClear}>Clear selection</button>
      <button onClick={props.onDone}>Done</button>
      {confirming && (
        <Dialog title="Delete selected rows" onClose={() => setConfirming(false)}>
          <p>
            Delete {ids.project_ids.length} project(s), {ids.epic_ids.length} epic(s) and {ids.task_ids.length} task(s), with
            everything under them? One undo brings them all back.
          </p>
          <div class="actions">
            <button onClick={() => setConfirming(false)}>Cancel</button>
            <button class="danger" onClick={remove}>
              Delete
            </button>
          </div>
        </Dialog>
      )}
    </div>
  );
}

export function SavedFilters(props: { scenarioId: number; text: string; onPick: (text: string) => void }) {
  const version = useStore((s) => s.version);
  const [refresh, setRefresh] = useState(0);
  const filters: SavedFilter[] =
    useLoad(() => api.get('/api/scenarios/{sid}/gantt-filters', { path: { sid: props.scenarioId }, query: { view: 'gantt' } }), [props.scenarioId, version, refresh], {
      quiet: true,
    }).data ?? [];
  const save = async () => {
    const name = prompt('Name of this filter', props.text.trim());
    if (name === null) return;
    try {
      await api.post('/api/scenarios/{sid}/gantt-filters', { path: { sid: props.scenarioId }, body: { name, text: props.text, tags: [], view: 'gantt' } });
      toast(`Filter “${name.trim()}” saved`);
      setRefresh(refresh + 1);
    } catch (e) {
      showError(e instanceof ApiError ? e : new Error(String(e)));
    }
  };
  const remove = async (f: SavedFilter) => {
    const ok = await write(() =>
      api.del('/api/scenarios/{sid}/gantt-filters/{fid}', { path: { sid: props.scenarioId, fid: f.id } }),
    );
    if (ok !== undefined) toast(`Filter “${f.name}” deleted`);
  };
  const current = filters.find((f) => f.text === props.text && props.text !== '');
  return (
    <span class="saved-filters">
      <select
        aria-label="Saved filters"
        value={current ? String(current.id) : ''}
        onChange={(e) => {
          const f = filters.find((x) => String(x.id) === e.currentTarget.value);
          props.onPick(f ? f.text : '');
        }}
      >
        <option value="">{filters.length ? 'Saved filters…' : 'No saved filters'}</option>
        {filters.map((f) => (
          <option key={f.id} value={String(f.id)}>
            {f.name}
          </option>
        ))}
      </select>
      <button disabled={!props.text.trim()} title="Keep this filter under a name" onClick={save}>
        Save filter
      </button>
      {current && (
        <button class="icon" aria-label={`Delete saved filter ${current.name}`} title="Delete this saved filter" onClick={() => remove(current)}>
          ×
        </button>
      )}
    </span>
  );
}
