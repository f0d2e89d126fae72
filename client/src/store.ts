// The client's shared state: the open scenario, the undo state, a data version that every view
// reloads on, and the message line. A tiny store with hooks keeps the bundle small.
import { useEffect, useState } from 'preact/hooks';
import { api, onWrite, type Answer } from './api/client';
import { errorText } from './errors';

export type Scenario = Answer<'/api/scenarios', 'get'>[number];
export type UndoState = Answer<'/api/scenarios/{sid}/undo/state', 'get'>;

export interface Toast {
  id: number;
  kind: 'error' | 'info';
  text: string;
}

export interface AppState {
  scenarios: Scenario[];
  scenarioId: number | null;
  undo: UndoState | null;
  version: number;
  toasts: Toast[];
  busy: number;
  // The assistant's side panel is open; remembered across visits.
  chatOpen: boolean;
}

const CHAT_OPEN_KEY = 'quorvin.chat.open';
let state: AppState = { scenarios: [], scenarioId: null, undo: null, version: 0, toasts: [], busy: 0, chatOpen: localStorage.getItem(CHAT_OPEN_KEY) === '1' };
const listeners = new Set<() => void>();

export function getState(): AppState {
  return state;
}

export function setState(patch: Partial<AppState>) {
  state = { ...state, ...patch };
  for (const l of listeners) l();
}

export function useStore<T>(select: (s: AppState) => T): T {
  const [value, setValue] = useState(() => select(state));
  useEffect(() => {
    const l = () => setValue(() => select(state));
    listeners.add(l);
    l();
    return () => {
      listeners.delete(l);
    };
    // The selector is taken as given on mount; views select plain fields.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return value;
}

let toastSeq = 0;
export function toast(text: string, kind: Toast['kind'] = 'info') {
  const t: Toast = { id: ++toastSeq, kind, text };
  setState({ toasts: [...state.toasts.slice(-3), t] });
  window.setTimeout(() => dismissToast(t.id), kind === 'error' ? 9000 : 4000);
}

export function dismissToast(id: number) {
  setState({ toasts: state.toasts.filter((t) => t.id !== id) });
}

// A refusal in the user's words: without field codes, validation prefixes or ISO dates.
export function showError(e: unknown) {
  toast(errorText(e), 'error');
}

// Runs a write, shows the server's message when it fails, and tells every view to reload, unless
// the caller redraws from the answer itself.
export async function write<T>(fn: () => Promise<T>, opts: { reload?: boolean } = {}): Promise<T | undefined> {
  setState({ busy: state.busy + 1 });
  try {
    const r = await fn();
    if (opts.reload !== false) bump();
    return r;
  } catch (e) {
    showError(e);
    return undefined;
  } finally {
    setState({ busy: state.busy - 1 });
  }
}

export function setChatOpen(open: boolean) {
  localStorage.setItem(CHAT_OPEN_KEY, open ? '1' : '0');
  setState({ chatOpen: open });
}

export function bump() {
  setState({ version: state.version + 1 });
}

const SCENARIO_KEY = 'quorvin.scenario';

export async function loadScenarios(prefer?: number) {
  const list = await api.get('/api/scenarios');
  let id = prefer ?? state.scenarioId ?? Number(localStorage.getItem(SCENARIO_KEY) ?? NaN);
  if (!list.some((s) => s.id === id)) id = list.length ? list[0].id : NaN;
  setState({ scenarios: list });
  selectScenario(Number.isNaN(id) ? null : id);
}

export function selectScenario(id: number | null) {
  if (id !== null) localStorage.setItem(SCENARIO_KEY, String(id));
  setState({ scenarioId: id, undo: null });
  void refreshUndo();
  bump();
}

let undoSeq = 0;
export async function refreshUndo() {
  const sid = state.scenarioId;
  const seq = ++undoSeq;
  if (sid === null) return;
  try {
    const u = await api.get('/api/scenarios/{sid}/undo/state', { path: { sid } });
    if (seq === undoSeq && state.scenarioId === sid) setState({ undo: u });
  } catch {
    // The buttons stay as they were; the next write tries again.
  }
}

onWrite(() => void refreshUndo());
