// What the application asks the user once, when it opens: decisions an update left (Plan typed by
// hand in an earlier version), the welcome wizard of a new installation, and the release notes of
// a version not seen yet. At most one dialog shows at a time, in that order.
import { useState } from 'preact/hooks';
import { api, type Answer } from './api/client';
import { bump, loadScenarios, showError, toast } from './store';
import { Dialog } from './ui';
import { useLoad } from './load';

type Legacy = Answer<'/api/legacy-plan', 'get'>;
type WhatsNew = Answer<'/api/whats-new', 'get'>;
type Pending = { kind: 'legacy'; status: Legacy } | { kind: 'welcome' } | { kind: 'notes'; notes: WhatsNew };

const pd = (v: number) => v.toLocaleString(undefined, { maximumFractionDigits: 1 });

export function StartupDialogs() {
  const [done, setDone] = useState(0);
  const found = useLoad(
    async () => {
      const out: Pending[] = [];
      const legacy = await api.get('/api/legacy-plan').catch(() => null);
      if (legacy && legacy.state !== 'none') out.push({ kind: 'legacy', status: legacy });
      const onboarding = await api.get('/api/onboarding').catch(() => null);
      if (onboarding?.pending) out.push({ kind: 'welcome' });
      else {
        const notes = await api.get('/api/whats-new').catch(() => null);
        if (notes?.show && notes.notes_markdown) out.push({ kind: 'notes', notes });
      }
      return out;
    },
    [],
    { quiet: true },
  ).data;
  const queue = found ? found.slice(done) : null;
  if (!queue || queue.length === 0) return null;
  const next = () => setDone(done + 1);
  const item = queue[0];
  if (item.kind === 'legacy') return <LegacyPlanDialog status={item.status} onClose={next} />;
  if (item.kind === 'welcome') return <WelcomeDialog onClose={next} />;
  return <WhatsNewDialog notes={item.notes} onClose={next} />;
}

function LegacyPlanDialog(props: { status: Legacy; onClose: () => void }) {
  const s = props.status;
  const [busy, setBusy] = useState(false);
  const act = async (action: 'convert' | 'discard' | 'remove-converted' | 'keep') => {
    setBusy(true);
    try {
      const path =
        action === 'convert'
          ? '/api/legacy-plan/convert'
          : action === 'discard'
            ? '/api/legacy-plan/discard'
            : action === 'keep'
              ? '/api/legacy-plan/keep'
              : '/api/legacy-plan/remove-converted';
      const r = await api.post(path as '/api/legacy-plan/convert');
      if (r.applied) {
        toast(
          action === 'convert'
            ? `Converted into ${r.allocation_tasks} allocation task(s)`
            : action === 'discard'
              ? 'The hand-typed Plan was discarded'
              : action === 'keep'
                ? 'The allocation tasks were kept'
                : `Removed ${r.allocation_tasks} allocation task(s)`,
        );
        await loadScenarios(undefined);
        bump();
      }
      props.onClose();
    } catch (e) {
      showError(e);
    } finally {
      setBusy(false);
    }
  };
  const scope = `${s.resources} person(s) on ${s.projects} project(s) in ${s.scenarios} scenario(s)`;
  return (
    <Dialog title="Plan from an earlier version" onClose={props.onClose}>
      {s.state === 'pending' ? (
        <>
          <p>
            An earlier version kept <strong>{pd(s.total_pd)} PD</strong> of Plan typed directly into the utilization table,
            for {scope}. Plan now comes from tasks only, so these figures are not counted any more.
          </p>
          <p>
            Convert them into allocation tasks to keep them in the plan, or discard them. Either way the undo history
            up to now is closed.
          </p>
          <div class="actions">
            <button onClick={props.onClose}>Decide later</button>
            <button class="danger" disabled={busy} onClick={() => act('discard')}>
              Discard
            </button>
            <button class="primary" disabled={busy} onClick={() => act('convert')}>
              Convert into tasks
            </button>
          </div>
        </>
      ) : (
        <>
          <p>
            An earlier update turned hand-typed Plan into <strong>{s.allocation_tasks} allocation task(s)</strong> (
            {pd(s.total_pd)} PD for {scope}) without asking. Keep them, or remove them if you do not need them.
            {s.edited_tasks > 0 && ` ${s.edited_tasks} task(s) that were edited since are kept in any case.`}
          </p>
          <div class="actions">
            <button onClick={props.onClose}>Decide later</button>
            <button class="danger" disabled={busy} onClick={() => act('remove-converted')}>
              Remove them
            </button>
            <button class="primary" disabled={busy} onClick={() => act('keep')}>
              Keep them
            </button>
          </div>
        </>
      )}
    </Dialog>
  );
}

function WelcomeDialog(props: { onClose: () => void }) {
  const [busy, setBusy] = useState(false);
  const finish = async () => {
    await api.post('/api/onboarding/complete').catch(() => undefined);
    props.onClose();
  };
  const openDemo = async () => {
    setBusy(true);
    try {
      const r = await api.post('/api/scenarios/demo');
      await loadScenarios(r.scenario.id);
      location.hash = '#/gantt';
      toast(r.created ? `Demo scenario “${r.scenario.name}” created` : `Opened “${r.scenario.name}”`);
      await finish();
    } catch (e) {
      showError(e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog title="Welcome to Quorvin" onClose={finish}>
      <p>
        Quorvin keeps your plans on this computer: people with their capacity, projects with epics and tasks, and who
        works on what. Dates stay consistent on workdays, and the utilization and portfolio views show load, cost and free
        capacity per month.
      </p>
      <p>Look around in a demo plan first, or start with an empty scenario of your own.</p>
      <div class="actions">
        <button onClick={finish}>Start empty</button>
        <button class="primary" disabled={busy} onClick={openDemo}>
          {busy ? 'Building the demo…' : 'Open the demo plan'}
        </button>
      </div>
    </Dialog>
  );
}

function WhatsNewDialog(props: { notes: WhatsNew; onClose: () => void }) {
  const close = async () => {
    await api.post('/api/whats-new/ack').catch(() => undefined);
    props.onClose();
  };
  return (
    <Dialog title={`What’s new in Quorvin ${props.notes.version}`} onClose={close} wide>
      {props.notes.summary && <p>{props.notes.summary}</p>}
      <div class="whats-new">{props.notes.notes_markdown}</div>
      <div class="actions">
        <button class="primary" onClick={close}>
          Got it
        </button>
      </div>
    </Dialog>
  );
}
