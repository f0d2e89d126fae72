// The pieces of a turn that wait for the user: an approval with the server's preview, a choice
// among same-named things, and a question the assistant asked.
import { useState } from 'preact/hooks';
import { errorText } from '../errors';
import { chatApi } from './api';
import type { CardState, ClarifyCard, ConfirmCard, Obj, PickCard } from './transcript';

const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);
const str = (v: unknown) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
const list = (v: unknown): Obj[] => (Array.isArray(v) ? v.filter(isObj) : []);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.map(str).filter(Boolean) : []);

const STATE_TEXT: Partial<Record<CardState, string>> = {
  approved: 'Approved',
  denied: 'Denied',
  timed_out: 'No answer in time: not applied',
  cancelled: 'Cancelled',
  closed: 'The turn ended before an answer',
};

// The cascade preview's primary shift, when its blockers can be removed instead of moving it.
function blockerOverride(preview: Obj): { target: number; blockers: number[]; names: string[] } | null {
  if (preview.kind !== 'cascade') return null;
  const shift = list(preview.dep_shifts).find((s) => s.is_primary_target === true);
  if (!shift || typeof shift.task_id !== 'number') return null;
  const ids = Array.isArray(shift.predecessor_ids) ? shift.predecessor_ids : [];
  const flags = Array.isArray(shift.predecessor_is_blocker) ? shift.predecessor_is_blocker : [];
  const names = Array.isArray(shift.predecessor_names) ? shift.predecessor_names : [];
  const picked = ids.map((id, i) => ({ id, name: str(names[i]), on: flags[i] === true })).filter((x) => x.on && typeof x.id === 'number');
  if (!picked.length) return null;
  return { target: shift.task_id, blockers: picked.map((x) => x.id as number), names: picked.map((x) => x.name) };
}

function Bullets(props: { items: string[]; label: string }) {
  if (!props.items.length) return null;
  return (
    <ul class="preview-bullets" aria-label={props.label}>
      {props.items.map((b, i) => (
        <li key={i}>{b}</li>
      ))}
    </ul>
  );
}

function PreviewBody(props: { preview: Obj }) {
  const p = props.preview;
  const items = list(p.items);
  const cascades = isObj(p.cascades) ? Object.entries(p.cascades).filter(([, n]) => typeof n === 'number' && n > 0) : [];
  const entities = p.entity ? [p.entity].filter(isObj) : list(p.entities);
  const side = isObj(p.side_effects) ? p.side_effects : null;
  return (
    <>
      {p.description !== undefined && <p class="preview-description">{str(p.description)}</p>}
      {entities.length > 0 && (
        <ul class="preview-items" aria-label="Affected">
          {entities.map((e, i) => (
            <li key={i}>
              <span>{str(e.name)}</span> <small class="muted">{str(e.type)}</small>
            </li>
          ))}
        </ul>
      )}
      {cascades.length > 0 && (
        <ul class="preview-bullets" aria-label="Also affected">
          {cascades.map(([label, n]) => (
            <li key={label}>
              {String(n)} {label}
            </li>
          ))}
        </ul>
      )}
      {items.length > 0 && (
        <ul class="preview-items" aria-label="Items">
          {items.map((it, i) => (
            <li key={i} class={/NOT FOUND/.test(str(it.meta)) ? 'missing' : ''}>
              <span>{str(it.label)}</span> {it.meta ? <small class="muted">{str(it.meta)}</small> : null}
            </li>
          ))}
        </ul>
      )}
      <Bullets items={texts(p.bullets)} label="Side effects" />
      {side && (
        <div class="preview-side">
          <strong>{str(side.title)}</strong>
          <Bullets items={texts(side.bullets)} label="Side effects" />
        </div>
      )}
      {texts(p.missing).length > 0 && <p class="warning">Not found: {texts(p.missing).join(', ')}</p>}
    </>
  );
}

async function send(fn: () => Promise<{ ok: boolean; error?: string }>, setError: (e: string | undefined) => void): Promise<boolean> {
  try {
    const r = await fn();
    if (!r.ok) {
      setError(r.error ?? 'This question is no longer open.');
      return false;
    }
    setError(undefined);
    return true;
  } catch (e) {
    setError(errorText(e));
    return false;
  }
}

export function ConfirmView(props: { card: ConfirmCard; onChange: () => void }) {
  const c = props.card;
  const p = c.preview;
  const override = blockerOverride(p);
  const [removeBlockers, setRemoveBlockers] = useState(false);
  const danger = p.danger === true;
  const open = c.state === 'open';
  const answer = async (approved: boolean) => {
    c.state = 'sending';
    props.onChange();
    const body = approved && removeBlockers && override ? { type: 'remove_blockers', target_task_id: override.target, blocker_ids: override.blockers } : undefined;
    const ok = await send(() => chatApi.confirm(c.id, approved, body), (e) => (c.error = e));
    // The resolved event sets the final state; a refused answer leaves the card as it was.
    if (!ok && c.state === 'sending') c.state = 'open';
    props.onChange();
  };
  return (
    <section class={`chat-card confirm${danger ? ' danger' : ''}`} role="group" aria-label={`Approve ${c.tool}`}>
      <header>
        <strong>{str(p.title) || `Run ${c.tool}`}</strong>
        <small class="mono muted">{c.tool}</small>
      </header>
      <PreviewBody preview={p} />
      {override && open && (
        <label class="check">
          <input type="checkbox" checked={removeBlockers} onChange={(e) => setRemoveBlockers(e.currentTarget.checked)} />
          Remove the blocking dependencies ({override.names.join(', ') || override.blockers.join(', ')}) and keep the requested date
        </label>
      )}
      {c.error && (
        <p class="form-error" role="alert">
          {c.error}
        </p>
      )}
      {open || c.state === 'sending' ? (
        <div class="actions">
          <button type="button" disabled={!open} onClick={() => void answer(false)}>
            Deny
          </button>
          <button type="button" class={danger ? 'danger-solid' : 'primary'} disabled={!open} onClick={() => void answer(true)}>
            Approve
          </button>
        </div>
      ) : (
        <p class={`card-state ${c.state}`}>{STATE_TEXT[c.state] ?? ''}</p>
      )}
    </section>
  );
}

const ARG_NOUN: Record<string, string> = {
  project_name: 'project',
  employee_name: 'person',
  task_name: 'task',
  epic_name: 'epic',
  label_name: 'label',
};

export function PickView(props: { card: PickCard; onChange: () => void }) {
  const c = props.card;
  const open = c.state === 'open';
  const choose = async (chosen: { id: number; name: string } | null) => {
    c.state = 'sending';
    props.onChange();
    const ok = await send(() => chatApi.pick(c.id, chosen), (e) => (c.error = e));
    if (!ok && c.state === 'sending') c.state = 'open';
    props.onChange();
  };
  const noun = ARG_NOUN[c.argument] ?? c.argument.replace(/_name$/, '').replace(/_/g, ' ');
  return (
    <section class="chat-card pick" role="group" aria-label={`Which ${noun}?`}>
      <header>
        <strong>
          Which {noun} did you mean by “{c.query}”?
        </strong>
      </header>
      {open || c.state === 'sending' ? (
        <>
          <ul class="choice-list">
            {c.candidates.map((x) => (
              <li key={x.id}>
                <button type="button" disabled={!open} onClick={() => void choose({ id: x.id, name: x.name })}>
                  <span>{x.name}</span> {x.meta ? <small class="muted">{x.meta}</small> : null}
                </button>
              </li>
            ))}
          </ul>
          <div class="actions">
            <button type="button" disabled={!open} onClick={() => void choose(null)}>
              Cancel
            </button>
          </div>
        </>
      ) : (
        <p class={`card-state ${c.state}`}>{c.state === 'chosen' ? `Chosen: ${c.chosen ?? ''}` : STATE_TEXT[c.state] ?? ''}</p>
      )}
      {c.error && (
        <p class="form-error" role="alert">
          {c.error}
        </p>
      )}
    </section>
  );
}

export function ClarifyView(props: { card: ClarifyCard; onChange: () => void }) {
  const c = props.card;
  const [value, setValue] = useState('');
  const open = c.state === 'open';
  const answer = async (a: { value: string; label?: string } | null) => {
    c.state = 'sending';
    props.onChange();
    const ok = await send(() => chatApi.clarify(c.id, a), (e) => (c.error = e));
    if (!ok && c.state === 'sending') c.state = 'open';
    props.onChange();
  };
  return (
    <section class="chat-card clarify" role="group" aria-label="Question from the assistant">
      <header>
        <strong>{c.question || 'The assistant has a question'}</strong>
      </header>
      {open || c.state === 'sending' ? (
        <>
          {c.mode === 'choice' ? (
            <ul class="choice-list">
              {c.options.map((o) => (
                <li key={o.value}>
                  <button type="button" disabled={!open} onClick={() => void answer({ value: o.value, label: o.label })}>
                    <span>{o.label}</span> {o.hint ? <small class="muted">{o.hint}</small> : null}
                  </button>
                </li>
              ))}
            </ul>
          ) : (
            <form
              class="clarify-text"
              onSubmit={(e) => {
                e.preventDefault();
                if (value.trim()) void answer({ value: value.trim() });
              }}
            >
              <input aria-label="Your answer" placeholder={c.placeholder} value={value} disabled={!open} onInput={(e) => setValue(e.currentTarget.value)} />
              <button type="submit" class="primary" disabled={!open || !value.trim()}>
                Answer
              </button>
            </form>
          )}
          <div class="actions">
            <button type="button" disabled={!open} onClick={() => void answer(null)}>
              Cancel
            </button>
          </div>
        </>
      ) : (
        <p class={`card-state ${c.state}`}>{c.state === 'answered' ? `Answered: ${c.answer ?? ''}` : STATE_TEXT[c.state] ?? ''}</p>
      )}
      {c.error && (
        <p class="form-error" role="alert">
          {c.error}
        </p>
      )}
    </section>
  );
}
