// "Plan from a brief": the planning agent's wizard. The brief (typed, or read by the server from a
// dropped .txt, .docx or .pdf), the team, the project's frame and budget; then the model drafts
// the plan while its progress streams in (Cancel stops it); then the review: epics and stories
// with dates, effort, assignees and capacity warnings, edited in place, checked again, and applied
// as one step of the Undo button.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, detailText } from '../api/client';
import { errorText } from '../errors';
import { bump, refreshUndo, toast } from '../store';
import { Dialog, fmtPd, fmtWhen } from '../ui';

interface PlanAssignment {
  employee_id: number | null;
  employee_name: string | null;
  allocation: number;
  rationale: string | null;
}
interface PlanStory {
  temp_id: string;
  name: string;
  description: string | null;
  task_type: string;
  start_date: string | null;
  end_date: string | null;
  estimated_pd: number | null;
  dependencies: string[];
  assignments: PlanAssignment[];
  capacity_warnings: string[];
}
interface PlanEpic {
  temp_id: string;
  name: string;
  description: string | null;
  color: string | null;
  estimated_pd: number | null;
  stories: PlanStory[];
}
export interface Plan {
  version: number;
  project: {
    name: string;
    start_date: string | null;
    end_date: string | null;
    is_existing: boolean;
    budget: number | null;
    estimated_cost: number | null;
    unassigned_pd: number | null;
    budget_warning: string | null;
    [k: string]: unknown;
  };
  epics: PlanEpic[];
  rationale: string | null;
  warnings: string[];
}

interface Summary {
  id: number;
  proposed_project_name: string | null;
  status: string;
  updated_at: string;
}

interface Person {
  id: number;
  name: string;
  role?: string | null;
}
interface Free {
  employee_id: number;
  capacity_pd: number;
  plan_pd: number;
  free_pd: number;
}

const PHASES: Record<string, string> = {
  creating: 'Saving the brief…',
  collecting_context: 'Reading the team and its bookings…',
  calling_llm: 'Waiting for the model…',
  parsing: 'Reading the plan in the answer…',
  checking_capacity: 'Checking capacity and budget…',
};

type Step = 'brief' | 'team' | 'working' | 'review';

// The analysis as an event stream read with fetch, so that Cancel can end it.
async function streamAnalysis(draftId: number, signal: AbortSignal, on: (event: string, data: any) => void) {
  const res = await fetch(`/api/planning-agent/drafts/${draftId}/analyze`, { method: 'POST', signal });
  if (!res.ok) {
    const body = await res.json().catch(() => null);
    throw new Error(detailText(body, res.status));
  }
  const reader = res.body!.getReader();
  const dec = new TextDecoder();
  let buf = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    buf += dec.decode(value, { stream: true });
    let cut: number;
    while ((cut = buf.indexOf('\n\n')) >= 0) {
      const block = buf.slice(0, cut);
      buf = buf.slice(cut + 2);
      let event = 'message';
      let data = '';
      for (const line of block.split('\n')) {
        if (line.startsWith('event: ')) event = line.slice(7);
        else if (line.startsWith('data: ')) data += line.slice(6);
      }
      on(event, data ? JSON.parse(data) : null);
    }
  }
}

async function readBriefFile(file: File): Promise<string> {
  const form = new FormData();
  form.set('file', file);
  const res = await fetch('/api/planning-agent/parse-file', { method: 'POST', body: form });
  const body = await res.json().catch(() => null);
  if (!res.ok) throw new Error(detailText(body, res.status));
  return (body as { markdown: string }).markdown;
}

export function PlannerWizard(props: {
  scenarioId: number;
  projects: { id: number; name: string }[];
  onClose: () => void;
}) {
  const [step, setStep] = useState<Step>('brief');
  const [brief, setBrief] = useState('');
  const [fileNote, setFileNote] = useState<string | null>(null);
  const [reading, setReading] = useState(false);
  const [target, setTarget] = useState<'new' | number>('new');
  const [name, setName] = useState('');
  const [people, setPeople] = useState<Person[]>([]);
  const [team, setTeam] = useState<number[]>([]);
  const [start, setStart] = useState('');
  const [end, setEnd] = useState('');
  const [budget, setBudget] = useState('');
  const [free, setFree] = useState<Map<number, Free>>(new Map());
  const [problem, setProblem] = useState<string | null>(null);
  const [phase, setPhase] = useState('creating');
  const [received, setReceived] = useState(0);
  const [tokens, setTokens] = useState<number | null>(null);
  const [model, setModel] = useState<string | null>(null);
  const [draftId, setDraftId] = useState<number | null>(null);
  // The project the draft was made for: a draft keeps its target, so another choice starts anew.
  const [draftFor, setDraftFor] = useState<'new' | number | null>(null);
  const [plan, setPlan] = useState<Plan | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const abort = useRef<AbortController | null>(null);
  const [earlier, setEarlier] = useState<Summary[]>([]);

  useEffect(() => {
    void api.get('/api/employees', { query: { scenario_id: props.scenarioId } }).then((list) => setPeople(list as Person[]));
    void api
      .get('/api/planning-agent/drafts', { query: { scenario_id: props.scenarioId } })
      .then((list) => setEarlier((list as Summary[]).filter((d) => d.status !== 'applied').slice(0, 5)))
      .catch(() => setEarlier([]));
  }, [props.scenarioId]);

  // An earlier draft picks up where it was left: its choices, and its plan when it has one.
  const resume = async (id: number) => {
    setProblem(null);
    try {
      const d = (await api.get('/api/planning-agent/drafts/{draft_id}', { path: { draft_id: id } })) as any;
      setDraftId(d.id);
      const t = d.project_id ?? 'new';
      setDraftFor(t);
      setTarget(t);
      setBrief(d.markdown_input ?? '');
      setName(d.proposed_project_name ?? '');
      setBudget(d.proposed_project_budget === null ? '' : String(d.proposed_project_budget));
      setTeam(d.team_employee_ids ?? []);
      setStart(d.proposed_start_date ?? '');
      setEnd(d.proposed_end_date ?? '');
      if (d.plan_json) {
        setPlan(d.plan_json as Plan);
        setStep('review');
      } else {
        if (d.error_message) setProblem(d.error_message);
        setStep('team');
      }
    } catch (e) {
      setProblem(errorText(e));
    }
  };

  // Free person-days over the frame (or the next six months) beside each name.
  useEffect(() => {
    if (step !== 'team') return;
    const both = start && end;
    if ((start || end) && !both) return;
    void api
      .get('/api/planning-agent/team-capacity', { query: { scenario_id: props.scenarioId, start: both ? start : undefined, end: both ? end : undefined } })
      .then((r) => setFree(new Map((r.employees as Free[]).map((e) => [e.employee_id, e]))))
      .catch(() => setFree(new Map()));
  }, [step, start, end, props.scenarioId]);

  useEffect(() => () => abort.current?.abort(), []);

  const pickFile = async (f: File | undefined) => {
    if (!f) return;
    setReading(true);
    setFileNote(null);
    setProblem(null);
    try {
      const text = await readBriefFile(f);
      setBrief(text);
      setFileNote(`Read from ${f.name}`);
    } catch (e) {
      setProblem(errorText(e));
    } finally {
      setReading(false);
    }
  };

  const draftBody = () => ({
    scenario_id: props.scenarioId,
    project_id: target === 'new' ? null : target,
    proposed_project_name: target === 'new' && name.trim() ? name.trim() : null,
    proposed_project_budget: target === 'new' && budget.trim() ? Number(budget) : null,
    markdown_input: brief,
    team_employee_ids: team.length ? team : null,
    proposed_start_date: start || null,
    proposed_end_date: end || null,
  });

  const analyze = async () => {
    setProblem(null);
    setStep('working');
    setPhase('creating');
    setReceived(0);
    setTokens(null);
    const ctl = new AbortController();
    abort.current = ctl;
    try {
      let id = draftId;
      if (id !== null && draftFor !== target) {
        await api.del('/api/planning-agent/drafts/{draft_id}', { path: { draft_id: id } }).catch(() => undefined);
        id = null;
      }
      if (id === null) {
        const d = await api.post('/api/planning-agent/drafts', { body: draftBody() as any });
        id = d.id as number;
        setDraftId(id);
        setDraftFor(target);
      } else {
        await api.put('/api/planning-agent/drafts/{draft_id}', { path: { draft_id: id }, body: draftBody() as any });
      }
      let finished: Plan | null = null;
      let failed: string | null = null;
      await streamAnalysis(id, ctl.signal, (event, data) => {
        if (event === 'status') setPhase(data.phase);
        else if (event === 'meta') setModel(`${data.provider} · ${data.model}`);
        else if (event === 'token') setReceived((n) => n + String(data.text).length);
        else if (event === 'usage') setTokens(data.total_tokens);
        else if (event === 'error') failed = data.message;
        else if (event === 'done') finished = data.plan_json as Plan;
      });
      if (failed) throw new Error(failed);
      if (!finished) throw new Error('The analysis ended without a plan. Try again.');
      setPlan(finished);
      setStep('review');
    } catch (e) {
      if (ctl.signal.aborted) {
        setProblem('Cancelled: the model was stopped before it finished.');
      } else {
        setProblem(errorText(e));
      }
      setStep('team');
    } finally {
      abort.current = null;
    }
  };

  const save = async (p: Plan) => {
    await api.put('/api/planning-agent/drafts/{draft_id}', { path: { draft_id: draftId! }, body: { plan_json: p } as any });
  };

  const checkAgain = async () => {
    if (!plan) return;
    setBusy('check');
    setProblem(null);
    try {
      await save(plan);
      const d = await api.post('/api/planning-agent/drafts/{draft_id}/recheck-capacity', { path: { draft_id: draftId! } });
      setPlan(d.plan_json as unknown as Plan);
    } catch (e) {
      setProblem(errorText(e));
    } finally {
      setBusy(null);
    }
  };

  const apply = async () => {
    if (!plan) return;
    setBusy('apply');
    setProblem(null);
    try {
      await save(plan);
      const r = await api.post('/api/planning-agent/drafts/{draft_id}/apply', { path: { draft_id: draftId! } });
      bump();
      await refreshUndo();
      const n = r.created_task_ids.length;
      toast(`Applied “${plan.project.name}”: ${n} task${n === 1 ? '' : 's'} in ${r.created_epic_ids.length} epics`);
      for (const w of r.warnings) toast(w, 'error');
      props.onClose();
    } catch (e) {
      setProblem(errorText(e));
    } finally {
      setBusy(null);
    }
  };

  const cancel = () => {
    if (abort.current) abort.current.abort();
    else props.onClose();
  };

  const title = 'Plan from a brief';
  return (
    <Dialog title={title} onClose={cancel} wide>
      <div class="planner-wizard">
        <ol class="planner-steps" aria-label="Steps">
          {(['brief', 'team', 'working', 'review'] as Step[]).map((s, i) => (
            <li key={s} class={s === step ? 'on' : ''} aria-current={s === step ? 'step' : undefined}>
              {i + 1}. {{ brief: 'Brief', team: 'Team, frame and budget', working: 'Drafting', review: 'Review' }[s]}
            </li>
          ))}
        </ol>
        {problem && (
          <p class="form-error" role="alert">
            {problem}
          </p>
        )}
        {step === 'brief' && (
          <section aria-label="The brief">
            <div
              class={dragging ? 'planner-drop on' : 'planner-drop'}
              onDragOver={(e) => {
                e.preventDefault();
                setDragging(true);
              }}
              onDragLeave={() => setDragging(false)}
              onDrop={(e) => {
                e.preventDefault();
                setDragging(false);
                void pickFile(e.dataTransfer?.files?.[0]);
              }}
            >
              <label class="field">
                <span>Brief</span>
                <textarea
                  name="brief"
                  rows={12}
                  placeholder="What should be built, by when, with which constraints… (Markdown is fine)"
                  value={brief}
                  onInput={(e) => setBrief(e.currentTarget.value)}
                />
              </label>
              <div class="planner-file">
                <label>
                  <span>Or drop a file here, or choose one:</span>{' '}
                  <input type="file" aria-label="Brief file" accept=".txt,.docx,.pdf" onChange={(e) => void pickFile(e.currentTarget.files?.[0])} />
                </label>
                <small class="muted">.txt, .docx or .pdf, up to 5 MB</small>
                {reading && <span class="muted"> Reading the file…</span>}
                {fileNote && <span class="muted"> {fileNote}</span>}
              </div>
            </div>
            {earlier.length > 0 && (
              <div class="planner-earlier" aria-label="Earlier drafts" role="group">
                <span class="muted">Earlier drafts:</span>
                {earlier.map((d) => (
                  <button key={d.id} type="button" class="link" onClick={() => void resume(d.id)} title={`Last changed ${fmtWhen(d.updated_at)}`}>
                    {d.proposed_project_name || `Draft #${d.id}`} ({d.status === 'analyzed' ? 'ready to review' : d.status})
                  </button>
                ))}
              </div>
            )}
            <div class="actions">
              <button type="button" onClick={props.onClose}>
                Cancel
              </button>
              <button type="button" class="primary" disabled={!brief.trim() || reading} onClick={() => setStep('team')}>
                Next
              </button>
            </div>
          </section>
        )}
        {step === 'team' && (
          <section aria-label="Team, frame and budget">
            <div class="grid-form">
              <label class="field">
                <span>Project</span>
                <select name="target" value={String(target)} onChange={(e) => setTarget(e.currentTarget.value === 'new' ? 'new' : Number(e.currentTarget.value))}>
                  <option value="new">A new project</option>
                  {props.projects.map((p) => (
                    <option key={p.id} value={String(p.id)}>
                      Add to “{p.name}”
                    </option>
                  ))}
                </select>
              </label>
              {target === 'new' ? (
                <label class="field">
                  <span>Project name</span>
                  <input name="name" value={name} placeholder="The model proposes one when empty" onInput={(e) => setName(e.currentTarget.value)} />
                </label>
              ) : (
                <div />
              )}
              <label class="field">
                <span>Starts</span>
                <input type="date" name="start" value={start} onInput={(e) => setStart(e.currentTarget.value)} />
              </label>
              <label class="field">
                <span>Ends</span>
                <input type="date" name="end" value={end} onInput={(e) => setEnd(e.currentTarget.value)} />
              </label>
              {target === 'new' && (
                <label class="field">
                  <span>Budget</span>
                  <input type="number" min="0" step="100" name="budget" value={budget} onInput={(e) => setBudget(e.currentTarget.value)} />
                </label>
              )}
            </div>
            <fieldset class="planner-team">
              <legend>Team {team.length ? `(${team.length} chosen)` : '(none chosen: the model may pick anyone)'}</legend>
              <table class="data">
                <thead>
                  <tr>
                    <th />
                    <th>Person</th>
                    <th>Role</th>
                    <th class="num">Capacity PD</th>
                    <th class="num">Booked PD</th>
                    <th class="num">Free PD</th>
                  </tr>
                </thead>
                <tbody>
                  {people.map((p) => {
                    const f = free.get(p.id);
                    const on = team.includes(p.id);
                    return (
                      <tr key={p.id} class={on ? 'picked' : ''}>
                        <td>
                          <input
                            type="checkbox"
                            aria-label={`Team: ${p.name}`}
                            checked={on}
                            onChange={() => setTeam(on ? team.filter((x) => x !== p.id) : [...team, p.id])}
                          />
                        </td>
                        <td>{p.name}</td>
                        <td class="muted">{p.role ?? ''}</td>
                        <td class="num">{fmtPd(f?.capacity_pd)}</td>
                        <td class="num">{fmtPd(f?.plan_pd)}</td>
                        <td class={f && f.free_pd < 0 ? 'num neg' : 'num'}>{fmtPd(f?.free_pd)}</td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </fieldset>
            <div class="actions">
              <button type="button" onClick={() => setStep('brief')}>
                Back
              </button>
              <button type="button" class="primary" onClick={() => void analyze()}>
                Draft the plan
              </button>
            </div>
          </section>
        )}
        {step === 'working' && (
          <section aria-label="Drafting" class="planner-working">
            <div class="spinner" aria-hidden="true" />
            <p role="status">{PHASES[phase] ?? phase}</p>
            {model && <p class="muted">{model}</p>}
            <p class="muted">
              {received > 0 ? `${received.toLocaleString()} characters received` : ' '}
              {tokens ? ` · ${tokens.toLocaleString()} tokens` : ''}
            </p>
            <div class="actions">
              <button type="button" onClick={() => abort.current?.abort()}>
                Cancel
              </button>
            </div>
          </section>
        )}
        {step === 'review' && plan && (
          <Review
            plan={plan}
            people={people}
            onChange={setPlan}
            busy={busy}
            onBack={() => setStep('team')}
            onCheck={() => void checkAgain()}
            onApply={() => void apply()}
          />
        )}
      </div>
    </Dialog>
  );
}

function Review(props: {
  plan: Plan;
  people: Person[];
  onChange: (p: Plan) => void;
  busy: string | null;
  onBack: () => void;
  onCheck: () => void;
  onApply: () => void;
}) {
  const { plan } = props;
  const names = useMemo(() => new Map(props.people.map((p) => [p.id, p.name])), [props.people]);
  const edit = (ei: number, si: number, patch: Partial<PlanStory>) => {
    const next: Plan = structuredClone(plan);
    Object.assign(next.epics[ei].stories[si], patch);
    props.onChange(next);
  };
  const editEpic = (ei: number, nameText: string) => {
    const next: Plan = structuredClone(plan);
    next.epics[ei].name = nameText;
    props.onChange(next);
  };
  const stories = plan.epics.reduce((n, e) => n + e.stories.length, 0);
  const flagged = plan.epics.reduce((n, e) => n + e.stories.filter((s) => s.capacity_warnings.length).length, 0);
  const p = plan.project;
  return (
    <section aria-label="Review">
      <div class="planner-summary">
        <strong>{p.name}</strong>
        <span class="muted">
          {p.start_date ?? '…'} → {p.end_date ?? '…'} · {plan.epics.length} epics · {stories} stories
        </span>
        {p.estimated_cost !== null && (
          <span>
            Cost {fmtPd(p.estimated_cost)}
            {p.budget !== null ? ` of a ${fmtPd(p.budget)} budget` : ''}
          </span>
        )}
        {flagged > 0 && <span class="planner-flag">{flagged} with capacity warnings</span>}
      </div>
      {plan.warnings.length > 0 && (
        <ul class="planner-warnings" aria-label="Plan warnings">
          {plan.warnings.map((w) => (
            <li key={w}>{w}</li>
          ))}
        </ul>
      )}
      <div class="planner-table-wrap">
        <table class="data planner-table" aria-label="Plan">
          <thead>
            <tr>
              <th>Story</th>
              <th>Type</th>
              <th>Start</th>
              <th>End</th>
              <th class="num">PD</th>
              <th>Assignees</th>
            </tr>
          </thead>
          <tbody>
            {plan.epics.map((e, ei) => [
              <tr key={e.temp_id} class="planner-epic">
                <td colSpan={6}>
                  <input aria-label={`Epic ${ei + 1} name`} value={e.name} onInput={(ev) => editEpic(ei, ev.currentTarget.value)} />
                </td>
              </tr>,
              ...e.stories.map((s, si) => (
                <tr key={`${e.temp_id}/${s.temp_id}`} class={s.capacity_warnings.length ? 'planner-story over' : 'planner-story'}>
                  <td>
                    <input aria-label={`Story name ${s.temp_id}`} value={s.name} onInput={(ev) => edit(ei, si, { name: ev.currentTarget.value })} />
                    {s.capacity_warnings.map((w) => (
                      <div key={w} class="planner-capacity" role="note">
                        ⚠ {w}
                      </div>
                    ))}
                  </td>
                  <td>
                    <select aria-label={`Type ${s.temp_id}`} value={s.task_type} onChange={(ev) => edit(ei, si, { task_type: ev.currentTarget.value })}>
                      {['task', 'story', 'bug', 'milestone'].map((t) => (
                        <option key={t}>{t}</option>
                      ))}
                    </select>
                  </td>
                  <td>
                    <input type="date" aria-label={`Start ${s.temp_id}`} value={s.start_date ?? ''} onInput={(ev) => edit(ei, si, { start_date: ev.currentTarget.value || null })} />
                  </td>
                  <td>
                    <input type="date" aria-label={`End ${s.temp_id}`} value={s.end_date ?? ''} onInput={(ev) => edit(ei, si, { end_date: ev.currentTarget.value || null })} />
                  </td>
                  <td class="num">
                    <input
                      type="number"
                      min="0"
                      step="0.5"
                      class="pd"
                      aria-label={`Effort ${s.temp_id}`}
                      value={s.estimated_pd ?? ''}
                      onInput={(ev) => edit(ei, si, { estimated_pd: ev.currentTarget.value === '' ? null : Number(ev.currentTarget.value) })}
                    />
                  </td>
                  <td>
                    <div class="planner-assignees">
                      {s.assignments.map((a, ai) => (
                        <span key={ai} class="chip">
                          {a.employee_id !== null ? names.get(a.employee_id) ?? a.employee_name ?? `#${a.employee_id}` : a.employee_name ?? '?'}
                          {a.allocation !== 100 ? ` ${a.allocation}%` : ''}
                          <button
                            type="button"
                            class="icon small"
                            aria-label={`Remove ${a.employee_name ?? names.get(a.employee_id ?? -1) ?? 'assignee'} from ${s.temp_id}`}
                            onClick={() => edit(ei, si, { assignments: s.assignments.filter((_, j) => j !== ai) })}
                          >
                            ×
                          </button>
                        </span>
                      ))}
                      <select
                        aria-label={`Add assignee to ${s.temp_id}`}
                        value=""
                        onChange={(ev) => {
                          const id = Number(ev.currentTarget.value);
                          if (!id || s.assignments.some((a) => a.employee_id === id)) return;
                          edit(ei, si, { assignments: [...s.assignments, { employee_id: id, employee_name: names.get(id) ?? null, allocation: 100, rationale: null }] });
                        }}
                      >
                        <option value="">+</option>
                        {props.people.map((pp) => (
                          <option key={pp.id} value={String(pp.id)}>
                            {pp.name}
                          </option>
                        ))}
                      </select>
                    </div>
                  </td>
                </tr>
              )),
            ])}
          </tbody>
        </table>
      </div>
      <div class="actions">
        <button type="button" onClick={props.onBack} disabled={!!props.busy}>
          Back
        </button>
        <button type="button" onClick={props.onCheck} disabled={!!props.busy}>
          {props.busy === 'check' ? 'Checking…' : 'Check again'}
        </button>
        <button type="button" class="primary" onClick={props.onApply} disabled={!!props.busy}>
          {props.busy === 'apply' ? 'Applying…' : 'Apply'}
        </button>
      </div>
    </section>
  );
}
