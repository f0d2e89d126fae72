// The assistant's side panel, beside every view: the scenario's conversations, the running turn as it
// streams (text, tool steps, approvals, picks, questions, charts) and the message box.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { bump, getState, refreshUndo, setChatOpen, showError, useStore } from '../store';
import { undoOrRedo } from '../shell';
import { Markdown } from '../markdown';
import { ChartView, type ChartData } from '../charts';
import { api } from '../api/client';
import { dashboardHref, type DashboardKind } from '../dashboardLink';
import { chatApi, streamTurn, type MentionRef, type SessionRow } from './api';
import { applyEvent, closeOpenCards, newTurn, resultSummary, shortArgs, turnsFromMessages, type Item, type Step, type Turn } from './transcript';
import { ClarifyView, ConfirmView, PickView } from './cards';
import { Composer } from './Composer';
import { SlashBubble, isSlashCommand, runSlashCommand } from './slash';
import './chat.css';

const sessionKey = (sid: number) => `quorvin.chat.session.${sid}`;
const newId = () =>
  typeof crypto.randomUUID === 'function'
    ? crypto.randomUUID()
    : '10000000-1000-4000-8000-100000000000'.replace(/[018]/g, (c) => (Number(c) ^ (crypto.getRandomValues(new Uint8Array(1))[0] & (15 >> (Number(c) / 4)))).toString(16));

const PROVIDER_NAMES: Record<string, string> = { ollama: 'Ollama', anthropic: 'Anthropic', openai: 'OpenAI', openrouter: 'OpenRouter' };
interface Readiness {
  ready: boolean;
  provider: string;
}

function useReadiness(version: number): Readiness | null {
  const [r, setR] = useState<Readiness | null>(null);
  useEffect(() => {
    api
      .get('/api/settings')
      .then((s) => {
        const o = s as Record<string, unknown>;
        setR({ ready: o.llm_ready === true, provider: String(o.llm_provider ?? 'ollama') });
      })
      .catch(() => setR(null));
  }, [version]);
  return r;
}

// The answer names projects, people and labels in backticks: those the scenario has exactly once
// link to their dashboards.
function useEntityLinks(scenarioId: number | null, version: number): ((text: string) => string | null) | undefined {
  const [fn, setFn] = useState<((text: string) => string | null) | undefined>(undefined);
  useEffect(() => {
    if (scenarioId === null) return;
    let live = true;
    const q = { query: { scenario_id: scenarioId } };
    Promise.all([api.get('/api/projects', q), api.get('/api/employees', q), api.get('/api/labels')])
      .then(([projects, people, labels]) => {
        const byName = new Map<string, { kind: DashboardKind; id: number } | null>();
        const add = (kind: DashboardKind, id: number, name: string) => {
          const k = name.trim().toLowerCase();
          if (k) byName.set(k, byName.has(k) ? null : { kind, id });
        };
        for (const p of projects) add('project', p.id, p.name);
        for (const e of people) add('employee', e.id, e.name);
        for (const l of labels) add('label', l.id, l.name);
        const link = (text: string) => {
          const hit = byName.get(text.trim().toLowerCase());
          return hit ? dashboardHref(hit.kind, hit.id) : null;
        };
        if (live) setFn(() => link);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [scenarioId, version]);
  return fn;
}

function StepView(props: { step: Step }) {
  const s = props.step;
  const summary = resultSummary(s);
  return (
    <details class={`chat-step ${s.status}`}>
      <summary>
        <span class="step-icon" aria-hidden="true">
          {s.status === 'running' ? '⋯' : s.status === 'ok' ? '✓' : s.status === 'error' ? '!' : '–'}
        </span>
        <span class="step-name mono">{s.name}</span> <span class="step-args muted">{shortArgs(s.args)}</span>
        {summary && <span class="step-result"> → {summary}</span>}
      </summary>
      <pre class="step-detail">{JSON.stringify({ arguments: s.args, result: s.result ?? null }, null, 2)}</pre>
    </details>
  );
}

const CHART_LINE = /^[ \t]*\[CHART\][ \t]*$/m;

// The turn's items in order; each [CHART] line of the text takes the next chart, and charts no
// line asked for follow at the end.
function TurnBody(props: { turn: Turn; onChange: () => void; linkCode?: (text: string) => string | null }) {
  const t = props.turn;
  let next = 0;
  const out: preact.JSX.Element[] = [];
  const chart = (c: ChartData, key: string) => <ChartView key={key} chart={c} />;
  // A question asked in this turn shows as its card; its step would only repeat it.
  const asked = t.items.some((i) => i.kind === 'clarify');
  t.items.forEach((it: Item, i) => {
    if (it.kind === 'text') {
      const pieces = it.text.split(CHART_LINE);
      pieces.forEach((p, j) => {
        if (p.trim()) out.push(<Markdown key={`t${i}-${j}`} class="chat-text" text={p} linkCode={props.linkCode} />);
        if (j < pieces.length - 1 && next < t.charts.length) out.push(chart(t.charts[next], `c${next++}`));
      });
    } else if (it.kind === 'step') {
      if (!(asked && it.name.startsWith('ask_user_'))) out.push(<StepView key={`s${i}`} step={it} />);
    }
    else if (it.kind === 'confirm') out.push(<ConfirmView key={it.id} card={it} onChange={props.onChange} />);
    else if (it.kind === 'pick') out.push(<PickView key={it.id} card={it} onChange={props.onChange} />);
    else if (it.kind === 'clarify') out.push(<ClarifyView key={it.id} card={it} onChange={props.onChange} />);
    else
      out.push(
        <p key={`n${i}`} class={`chat-notice ${it.tone}`} role={it.tone === 'error' ? 'alert' : 'status'}>
          {it.text}
        </p>,
      );
  });
  while (next < t.charts.length) out.push(chart(t.charts[next], `c${next++}`));
  return <>{out}</>;
}

export function ChatPanel() {
  const scenarioId = useStore((s) => s.scenarioId);
  const version = useStore((s) => s.version);
  const undo = useStore((s) => s.undo);
  const readiness = useReadiness(version);
  const linkCode = useEntityLinks(scenarioId, version);
  const [sessions, setSessions] = useState<SessionRow[]>([]);
  const [sessionId, setSessionId] = useState<string | null>(null);
  const [turns, setTurns] = useState<Turn[]>([]);
  const [busy, setBusy] = useState(false);
  // The conversation's stored messages have arrived (or it has none): until then a message sent
  // would be drawn over by them.
  const [loaded, setLoaded] = useState(false);
  // The scenario and conversation shown now: answers that arrive for others are dropped.
  const shown = useRef<{ scenario: number | null; session: string | null }>({ scenario: null, session: null });
  shown.current.scenario = scenarioId;
  const abort = useRef<AbortController | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const [, setTick] = useState(0);
  const redraw = () => setTick((n) => n + 1);

  const loadSessions = async (sid: number) => {
    try {
      const list = await chatApi.sessions(sid);
      if (shown.current.scenario !== sid) return [];
      setSessions(list);
      return list;
    } catch (e) {
      showError(e);
      return [];
    }
  };

  // A scenario opens its last conversation, else its newest, else a new one.
  useEffect(() => {
    if (scenarioId === null) return;
    let live = true;
    void loadSessions(scenarioId).then((list) => {
      if (!live) return;
      const remembered = localStorage.getItem(sessionKey(scenarioId));
      const id = list.some((s) => s.id === remembered) ? remembered! : list[0]?.id ?? newId();
      openSession(scenarioId, id);
    });
    void chatApi.warmup().catch(() => undefined);
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [scenarioId]);

  const openSession = (sid: number, id: string) => {
    abort.current?.abort();
    localStorage.setItem(sessionKey(sid), id);
    shown.current.session = id;
    setSessionId(id);
    setTurns([]);
    setLoaded(false);
    stick.current = true;
    const current = () => shown.current.scenario === sid && shown.current.session === id;
    chatApi
      .session(id)
      .then((d) => {
        if (current() && d.scenario_id === sid) setTurns(turnsFromMessages(d.messages));
      })
      .catch(() => undefined) // a new conversation is not stored until its first message
      .finally(() => current() && setLoaded(true));
  };

  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  });

  const send = async (text: string, mentions: MentionRef[]) => {
    if (scenarioId === null || !sessionId || busy || !loaded) return;
    if (isSlashCommand(text)) return void slash(text, mentions, scenarioId, sessionId);
    const turn = newTurn(text, true);
    setTurns((ts) => [...ts, turn]);
    stick.current = true;
    setBusy(true);
    const ctl = new AbortController();
    abort.current = ctl;
    try {
      await streamTurn({ message: text, scenario_id: scenarioId, session_id: sessionId, mentions }, ctl.signal, (e) => {
        applyEvent(turn, e);
        redraw();
      });
    } catch (e) {
      if (!ctl.signal.aborted) turn.items.push({ kind: 'notice', tone: 'error', text: e instanceof Error ? e.message : String(e) });
    }
    if (turn.live) {
      // Stopped, or the stream broke before its end.
      turn.live = false;
      turn.stopped = ctl.signal.aborted;
      closeOpenCards(turn);
    }
    abort.current = null;
    setBusy(false);
    redraw();
    // A stopped turn may still have changed the plan before it stopped.
    if (turn.mutated || turn.stopped) {
      bump();
      await refreshUndo();
      if (turn.mutated) turn.undoSummary = getState().undo?.can_undo ? getState().undo?.undo?.summary ?? null : null;
      redraw();
    }
    void loadSessions(scenarioId);
  };

  // A slash command never reaches the model: its answer is the command route's.
  const slash = async (text: string, mentions: MentionRef[], sid: number, session: string) => {
    const turn = newTurn(text.trim(), true);
    setTurns((ts) => [...ts, turn]);
    stick.current = true;
    setBusy(true);
    try {
      turn.slash = await runSlashCommand(text, mentions, sid, session);
    } catch (e) {
      turn.items.push({ kind: 'notice', tone: 'error', text: e instanceof Error ? e.message : String(e) });
    }
    turn.live = false;
    setBusy(false);
    redraw();
    void loadSessions(sid);
  };

  const stop = () => abort.current?.abort();
  const newConversation = () => scenarioId !== null && openSession(scenarioId, newId());
  const remove = async () => {
    if (scenarioId === null || !sessionId) return;
    try {
      await chatApi.deleteSession(sessionId);
    } catch (e) {
      showError(e);
      return;
    }
    const list = await loadSessions(scenarioId);
    openSession(scenarioId, list[0]?.id ?? newId());
  };

  const known = sessions.some((s) => s.id === sessionId);
  const notReady = readiness !== null && !readiness.ready;
  const lastTurn = turns[turns.length - 1];
  return (
    <aside class="chat-panel" aria-label="Assistant">
      <header class="chat-header">
        <strong>Assistant</strong>
        <select
          aria-label="Conversation"
          value={sessionId ?? ''}
          disabled={busy}
          onChange={(e) => scenarioId !== null && openSession(scenarioId, e.currentTarget.value)}
        >
          {!known && sessionId && <option value={sessionId}>New conversation</option>}
          {sessions.map((s) => (
            <option key={s.id} value={s.id}>
              {s.title}
            </option>
          ))}
        </select>
        <button type="button" title="Start a new conversation" disabled={busy} onClick={newConversation}>
          New
        </button>
        <button type="button" title="Delete this conversation" disabled={busy || !known} onClick={() => void remove()}>
          Delete
        </button>
        <button type="button" class="icon" aria-label="Close the assistant" onClick={() => setChatOpen(false)}>
          ×
        </button>
      </header>
      {notReady && (
        <div class="chat-setup" role="status">
          <p>
            The assistant needs a language model. {PROVIDER_NAMES[readiness.provider] ?? readiness.provider} is chosen but not set up:{' '}
            {readiness.provider === 'ollama' ? 'name the Ollama model to use' : 'add its API key'}, or choose another provider.
          </p>
          <a href="#/settings" onClick={() => setTimeout(() => document.getElementById('assistant-settings')?.scrollIntoView(), 0)}>
            Open Settings → Assistant
          </a>
        </div>
      )}
      <div
        class="chat-log"
        ref={scroller}
        aria-live="polite"
        onScroll={(e) => {
          const el = e.currentTarget;
          stick.current = el.scrollHeight - el.scrollTop - el.clientHeight < 40;
        }}
      >
        {scenarioId === null && <p class="muted">Open a scenario to talk about its plan.</p>}
        {scenarioId !== null && turns.length === 0 && (
          <p class="muted chat-empty">Ask about the plan (“who is overloaded next month?”) or for a change (“move the launch two weeks later”). Changes that move other dates or delete something wait for your approval.</p>
        )}
        {turns.map((t, i) => (
          <div class="chat-turn" key={i}>
            {t.user && <div class="chat-user">{t.user}</div>}
            <div class="chat-assistant">
              {t.slash && <SlashBubble result={t.slash} />}
              <TurnBody turn={t} onChange={redraw} linkCode={linkCode} />
              {t.live && <span class="chat-typing" aria-label="The assistant is working" />}
              {t.checking && <p class="muted">Checking the answer…</p>}
              {t.stopped && <p class="muted">Stopped.</p>}
              {t.mutated && (
                <p class="chat-changed">
                  The assistant changed the plan.{' '}
                  {t === lastTurn && t.undoSummary && undo?.can_undo && undo.undo?.summary === t.undoSummary && (
                    <button type="button" onClick={() => void undoOrRedo('undo')} title="Ctrl+Z also undoes it">
                      Undo: {t.undoSummary}
                    </button>
                  )}
                </p>
              )}
            </div>
          </div>
        ))}
      </div>
      {scenarioId !== null && <Composer scenarioId={scenarioId} busy={busy} disabled={!sessionId || !loaded} needsSetup={notReady} onSend={(t, m) => void send(t, m)} onStop={stop} />}
    </aside>
  );
}
