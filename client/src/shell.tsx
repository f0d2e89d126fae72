// The application frame: scenario switcher, navigation, undo and redo, messages.
import { useEffect, useState } from 'preact/hooks';
import { api } from './api/client';
import {
  bump,
  dismissToast,
  getState,
  loadScenarios,
  selectScenario,
  setState,
  showError,
  toast,
  useStore,
  write,
  type Scenario,
} from './store';
import { Dialog, Field, FormError } from './ui';
import { ApiError } from './api/client';
import { cloneScenario } from './views/versions';

export const VIEWS = [
  { id: 'gantt', label: 'Gantt' },
  { id: 'utilization', label: 'Utilization' },
  { id: 'portfolio', label: 'Portfolio' },
  { id: 'people', label: 'People' },
  { id: 'notes', label: 'Notes' },
  { id: 'versions', label: 'Versions' },
  { id: 'audit', label: 'Audit log' },
  { id: 'settings', label: 'Settings' },
] as const;
export type ViewId = (typeof VIEWS)[number]['id'];

export async function undoOrRedo(which: 'undo' | 'redo') {
  const sid = getState().scenarioId;
  if (sid === null) return;
  const st = getState().undo;
  if (which === 'undo' && st && !st.can_undo) return;
  if (which === 'redo' && st && !st.can_redo) return;
  try {
    const r =
      which === 'undo'
        ? await api.post('/api/scenarios/{sid}/undo', { path: { sid } })
        : await api.post('/api/scenarios/{sid}/redo', { path: { sid } });
    setState({ undo: r.state });
    toast(`${which === 'undo' ? 'Undone' : 'Redone'}: ${r.summary ?? 'change'}`);
    bump();
  } catch (e) {
    showError(e);
    bump();
  }
}

function isTyping(t: EventTarget | null) {
  const el = t as HTMLElement | null;
  if (!el) return false;
  return el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName);
}

export function useUndoKeys() {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
      if (isTyping(e.target) || document.querySelector('.backdrop')) return;
      const k = e.key.toLowerCase();
      if (k === 'z' && !e.shiftKey) {
        e.preventDefault();
        void undoOrRedo('undo');
      } else if ((k === 'z' && e.shiftKey) || k === 'y') {
        e.preventDefault();
        void undoOrRedo('redo');
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

function ScenarioDialog(props: { scenario?: Scenario; onClose: () => void }) {
  const s = props.scenario;
  const [name, setName] = useState(s?.name ?? '');
  const [description, setDescription] = useState(s?.description ?? '');
  const [color, setColor] = useState(s?.color ?? '#0891b2');
  const [err, setErr] = useState<string | null>(null);
  const save = async (e: Event) => {
    e.preventDefault();
    try {
      if (s) {
        await api.put('/api/scenarios/{sid}', { path: { sid: s.id }, body: { name, description, color } });
        await loadScenarios(s.id);
      } else {
        const created = await api.post('/api/scenarios', { body: { name, description, color } });
        await loadScenarios(created.id);
      }
      props.onClose();
    } catch (x) {
      setErr(x instanceof ApiError ? x.message : String(x));
    }
  };
  return (
    <Dialog title={s ? 'Rename scenario' : 'New scenario'} onClose={props.onClose}>
      <form onSubmit={save}>
        <Field label="Name">
          <input name="name" value={name} onInput={(e) => setName(e.currentTarget.value)} />
        </Field>
        <Field label="Description">
          <input name="description" value={description} onInput={(e) => setDescription(e.currentTarget.value)} />
        </Field>
        <Field label="Colour">
          <input name="color" value={color} onInput={(e) => setColor(e.currentTarget.value)} />
        </Field>
        <FormError text={err} />
        <div class="actions">
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button class="primary" type="submit">
            {s ? 'Save' : 'Create'}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

function ConfirmDelete(props: { scenario: Scenario; onClose: () => void }) {
  const remove = async () => {
    const ok = await write(() => api.del('/api/scenarios/{sid}', { path: { sid: props.scenario.id } }));
    if (ok) {
      toast(`Scenario “${props.scenario.name}” deleted`);
      await loadScenarios(undefined);
    }
    props.onClose();
  };
  return (
    <Dialog title="Delete scenario" onClose={props.onClose}>
      <p>
        Delete <strong>{props.scenario.name}</strong> with all its people, projects, tasks and history? This cannot be
        undone.
      </p>
      <div class="actions">
        <button onClick={props.onClose}>Cancel</button>
        <button class="danger" onClick={remove}>
          Delete scenario
        </button>
      </div>
    </Dialog>
  );
}

export function TopBar(props: { view: ViewId }) {
  const scenarios = useStore((s) => s.scenarios);
  const scenarioId = useStore((s) => s.scenarioId);
  const undo = useStore((s) => s.undo);
  const busy = useStore((s) => s.busy);
  const [dialog, setDialog] = useState<null | 'new' | 'rename' | 'delete'>(null);
  const current = scenarios.find((s) => s.id === scenarioId);
  return (
    <header class="topbar">
      <div class="brand">Quorvin</div>
      <div class="scenario-switcher">
        <select
          aria-label="Scenario"
          value={scenarioId ?? ''}
          onChange={(e) => selectScenario(Number(e.currentTarget.value))}
        >
          {scenarios.length === 0 && <option value="">No scenario yet</option>}
          {scenarios.map((s) => (
            <option value={s.id} key={s.id}>
              {s.name}
            </option>
          ))}
        </select>
        <button title="New scenario" onClick={() => setDialog('new')}>
          + New
        </button>
        <button title="Copy this scenario into a new one" disabled={!current} onClick={() => current && cloneScenario(current.id)}>
          Clone
        </button>
        <button title="Rename scenario" disabled={!current} onClick={() => setDialog('rename')}>
          Rename
        </button>
        <button title="Delete scenario" disabled={!current} onClick={() => setDialog('delete')}>
          Delete
        </button>
      </div>
      <nav>
        {VIEWS.map((v) => (
          <a key={v.id} href={`#/${v.id}`} class={props.view === v.id ? 'active' : ''} aria-current={props.view === v.id ? 'page' : undefined}>
            {v.label}
          </a>
        ))}
      </nav>
      <div class="undo-buttons">
        {busy > 0 && <span class="spinner" aria-label="Saving" />}
        <button
          aria-label="Undo"
          title={undo?.undo ? `Undo: ${undo.undo.summary ?? ''} (Ctrl+Z)` : 'Nothing to undo'}
          disabled={!undo?.can_undo}
          onClick={() => undoOrRedo('undo')}
        >
          ↶ Undo
        </button>
        <button
          aria-label="Redo"
          title={undo?.redo ? `Redo: ${undo.redo.summary ?? ''} (Ctrl+Shift+Z)` : 'Nothing to redo'}
          disabled={!undo?.can_redo}
          onClick={() => undoOrRedo('redo')}
        >
          ↷ Redo
        </button>
      </div>
      {dialog === 'new' && <ScenarioDialog onClose={() => setDialog(null)} />}
      {dialog === 'rename' && current && <ScenarioDialog scenario={current} onClose={() => setDialog(null)} />}
      {dialog === 'delete' && current && <ConfirmDelete scenario={current} onClose={() => setDialog(null)} />}
    </header>
  );
}

export function Toasts() {
  const toasts = useStore((s) => s.toasts);
  return (
    <div class="toasts" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} class={`toast ${t.kind}`} role={t.kind === 'error' ? 'alert' : 'status'}>
          <span>{t.text}</span>
          <button class="icon" aria-label="Dismiss" onClick={() => dismissToast(t.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}

export async function openDemo() {
  const r = await write(() => api.post('/api/scenarios/demo'));
  if (r) {
    await loadScenarios(r.scenario.id).catch(showError);
    toast(r.created ? `Demo scenario “${r.scenario.name}” created` : `Opened “${r.scenario.name}”`);
  }
}

export function NoScenario() {
  const [open, setOpen] = useState(false);
  return (
    <div class="empty">
      <h2>Welcome to Quorvin</h2>
      <p>A scenario is one version of your plan: its people, projects and tasks. Create one to start planning.</p>
      <div class="toolbar flat">
        <button class="primary" onClick={() => setOpen(true)}>
          Create a scenario
        </button>
        <button onClick={openDemo}>Open the demo plan</button>
      </div>
      {open && <ScenarioDialog onClose={() => setOpen(false)} />}
    </div>
  );
}
