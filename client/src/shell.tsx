// The application frame: scenario switcher, navigation, undo and redo, messages.
import { useEffect, useState } from 'preact/hooks';
import { api } from './api/client';
import {
  bump,
  dismissToast,
  getState,
  loadScenarios,
  selectScenario,
  setChatOpen,
  setState,
  showError,
  toast,
  useStore,
  write,
  type Scenario,
} from './store';
import { Field, FormDialog } from './ui';
import { cloneScenario } from './views/versions';
import { PlanImportDialog } from './views/planImport';
import { VIEWS, type ViewId } from './registry';
import { ImportDialog } from './views/imports';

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

const SCENARIO_FIELDS = ['name', 'description', 'color'] as const;

function ScenarioDialog(props: { scenario?: Scenario; onClose: () => void; onImportPlan?: () => void }) {
  const s = props.scenario;
  const [name, setName] = useState(s?.name ?? '');
  const [description, setDescription] = useState(s?.description ?? '');
  const [color, setColor] = useState(s?.color ?? '#0891b2');
  const save = async () => {
    if (s) {
      await api.put('/api/scenarios/{sid}', { path: { sid: s.id }, body: { name, description, color } });
      await loadScenarios(s.id);
    } else {
      const created = await api.post('/api/scenarios', { body: { name, description, color } });
      await loadScenarios(created.id);
    }
    props.onClose();
  };
  return (
    <FormDialog
      title={s ? 'Rename scenario' : 'New scenario'}
      onClose={props.onClose}
      onSubmit={save}
      submit={s ? 'Save' : 'Create'}
      fields={SCENARIO_FIELDS}
      note={
        props.onImportPlan && (
          <span>
            Or start from a plan file:{' '}
            <button type="button" onClick={props.onImportPlan} title="Create a scenario from a plan file (JSON export or MS Project XML)">
              Import a plan…
            </button>
          </span>
        )
      }
    >
      <Field label="Name" name="name">
        <input name="name" value={name} onInput={(e) => setName(e.currentTarget.value)} />
      </Field>
      <Field label="Description" name="description">
        <input name="description" value={description} onInput={(e) => setDescription(e.currentTarget.value)} />
      </Field>
      <Field label="Colour" name="color">
        <input name="color" value={color} onInput={(e) => setColor(e.currentTarget.value)} />
      </Field>
    </FormDialog>
  );
}

function ConfirmDelete(props: { scenario: Scenario; onClose: () => void }) {
  const remove = async () => {
    await api.del('/api/scenarios/{sid}', { path: { sid: props.scenario.id } });
    toast(`Scenario “${props.scenario.name}” deleted`);
    await loadScenarios(undefined);
    props.onClose();
  };
  return (
    <FormDialog title="Delete scenario" onClose={props.onClose} onSubmit={remove} submit="Delete scenario" danger>
      <p>
        Delete <strong>{props.scenario.name}</strong> with all its people, projects, tasks and history?
      </p>
      <p class="warning">This cannot be undone.</p>
    </FormDialog>
  );
}

// Why the undo history ends where it does, in the user's words.
const BARRIERS: Array<[RegExp, string]> = [
  [/^unsupported_entity:Employee/, 'a change to a person'],
  [/^unsupported_entity:Label/, 'a change to a label'],
  [/^scenario_lifecycle/, 'a scenario was created or deleted'],
  [/^coarse_restore/, 'a snapshot or template was applied'],
  [/^workweek_changed/, 'the working week was switched'],
  [/^upgrade_barrier/, 'an update repaired the data'],
  [/^project_relocation/, 'a project was moved to another scenario'],
  [/^credentials/, 'a stored secret was changed'],
  [/^too_large/, 'a change too large to record'],
];

export function barrierText(reason: string | null | undefined): string {
  for (const [re, text] of BARRIERS) if (reason && re.test(reason)) return text;
  return 'a change that cannot be taken back';
}

export function undoTitle(undo: { can_undo: boolean; undo?: { summary?: string | null; undoable: boolean; reason?: string | null } | null } | null): string {
  if (undo?.can_undo && undo.undo) return `Undo: ${undo.undo.summary ?? ''} (Ctrl+Z)`;
  if (undo?.undo && !undo.undo.undoable) {
    const what = undo.undo.summary ? ` “${undo.undo.summary}”` : '';
    return `Nothing to undo: the last change${what} cannot be undone (${barrierText(undo.undo.reason)}), and it ends the history before it`;
  }
  return 'Nothing to undo';
}

export function TopBar(props: { view: ViewId }) {
  const scenarios = useStore((s) => s.scenarios);
  const scenarioId = useStore((s) => s.scenarioId);
  const undo = useStore((s) => s.undo);
  const busy = useStore((s) => s.busy);
  const chatOpen = useStore((s) => s.chatOpen);
  const [dialog, setDialog] = useState<null | 'new' | 'rename' | 'delete' | 'import' | 'plan-import'>(null);
  const current = scenarios.find((s) => s.id === scenarioId);
  return (
    <>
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
        <button title="Import a CSV table or workbook into this scenario" disabled={!current} onClick={() => setDialog('import')}>
          Import…
        </button>
        <button title="Rename scenario" disabled={!current} onClick={() => setDialog('rename')}>
          Rename
        </button>
        <button title="Delete scenario" disabled={!current} onClick={() => setDialog('delete')}>
          Delete
        </button>
      </div>
      <nav>
        {VIEWS.filter((v) => !v.hidden).map((v) => (
          <a key={v.id} href={`#/${v.id}`} class={props.view === v.id ? 'active' : ''} aria-current={props.view === v.id ? 'page' : undefined}>
            {v.label}
          </a>
        ))}
      </nav>
      <div class="undo-buttons">
        {busy > 0 && <span class="spinner" aria-label="Saving" />}
        <button
          aria-label="Undo"
          title={undoTitle(undo)}
          disabled={!undo?.can_undo}
          onClick={() => undoOrRedo('undo')}
        >
          ↶<span class="btn-text"> Undo</span>
        </button>
        <button
          aria-label="Redo"
          title={undo?.redo ? `Redo: ${undo.redo.summary ?? ''} (Ctrl+Shift+Z)` : 'Nothing to redo'}
          disabled={!undo?.can_redo}
          onClick={() => undoOrRedo('redo')}
        >
          ↷<span class="btn-text"> Redo</span>
        </button>
        <button
          class={chatOpen ? 'chat-toggle on' : 'chat-toggle'}
          aria-label="Assistant"
          aria-pressed={chatOpen}
          title={chatOpen ? 'Close the assistant' : 'Open the assistant'}
          onClick={() => setChatOpen(!chatOpen)}
        >
          ✦<span class="btn-text"> Assistant</span>
        </button>
      </div>
    </header>
      {dialog === 'new' && <ScenarioDialog onClose={() => setDialog(null)} onImportPlan={() => setDialog('plan-import')} />}
      {dialog === 'rename' && current && <ScenarioDialog scenario={current} onClose={() => setDialog(null)} />}
      {dialog === 'delete' && current && <ConfirmDelete scenario={current} onClose={() => setDialog(null)} />}
      {dialog === 'import' && current && <ImportDialog onClose={() => setDialog(null)} />}
      {dialog === 'plan-import' && <PlanImportDialog onClose={() => setDialog(null)} />}
    </>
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
  const [open, setOpen] = useState<null | 'new' | 'plan-import'>(null);
  return (
    <div class="empty">
      <h2>Welcome to Quorvin</h2>
      <p>A scenario is one version of your plan: its people, projects and tasks. Create one to start planning.</p>
      <div class="toolbar flat">
        <button class="primary" onClick={() => setOpen('new')}>
          Create a scenario
        </button>
        <button onClick={openDemo}>Open the demo plan</button>
        <button onClick={() => setOpen('plan-import')}>Import a plan…</button>
      </div>
      {open === 'new' && <ScenarioDialog onClose={() => setOpen(null)} onImportPlan={() => setOpen('plan-import')} />}
      {open === 'plan-import' && <PlanImportDialog onClose={() => setOpen(null)} />}
    </div>
  );
}
