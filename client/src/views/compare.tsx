// Two versions of a plan side by side: this scenario against another scenario or one of the
// snapshots, per project (dates, Plan, cost) and per person and month (Plan), matched by name.
import { useState } from 'preact/hooks';
import { api, type Answer } from '../api/client';
import { selectScenario, useStore } from '../store';
import { useLoad } from '../load';
import { errorText } from '../errors';

type Comparison = Answer<'/api/portfolio/compare', 'get'>;
type Snapshot = Answer<'/api/scenarios/{sid}/snapshots', 'get'>[number];
type ProjectRow = Comparison['projects'][number];
type PersonRow = Comparison['people'][number];

// "scenario:<id>" or "snapshot:<id>"
export type CompareTarget = string;

const pd = (v: number) => v.toLocaleString(undefined, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
const money = (v: number) => v.toLocaleString(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const signed = (v: number, fmt: (n: number) => string) => (v > 0 ? `+${fmt(v)}` : v < 0 ? `−${fmt(-v)}` : fmt(0));
const days = (v: number | null | undefined) => (v == null ? '' : v === 0 ? '0 d' : v > 0 ? `+${v} d` : `−${-v} d`);
const deltaClass = (v: number) => (v > 0 ? 'delta up' : v < 0 ? 'delta down' : 'delta');

const CHANGE_LABEL: Record<string, string> = { added: 'Only right', removed: 'Only left', changed: 'Changed', same: 'Same' };

function open(scenarioId: number, view: string) {
  selectScenario(scenarioId);
  location.hash = view;
}

export function ComparePanel(props: { scenarioId: number; snapshots: Snapshot[]; target: CompareTarget; onTarget: (t: CompareTarget) => void }) {
  const sid = props.scenarioId;
  const scenarios = useStore((s) => s.scenarios);
  const version = useStore((s) => s.version);
  const [onlyChanges, setOnlyChanges] = useState(true);
  const [kind, idText] = props.target.split(':');
  const targetId = Number(idText);
  const valid = (kind === 'scenario' || kind === 'snapshot') && Number.isFinite(targetId) && targetId > 0;

  const { data, error, loading } = useLoad(
    () =>
      valid
        ? api.get('/api/portfolio/compare', {
            query:
              kind === 'scenario'
                ? { left_scenario_id: sid, right_scenario_id: targetId }
                : { left_scenario_id: sid, right_snapshot_id: targetId },
          })
        : Promise.resolve(null),
    [sid, props.target, version],
  );

  const others = scenarios.filter((s) => s.id !== sid);
  const projects = (data?.projects ?? []).filter((p) => !onlyChanges || p.change !== 'same');
  const people = (data?.people ?? []).filter((p) => !onlyChanges || p.change !== 'same');
  // Month columns: those where a shown person's Plan differs.
  const months = data ? data.months.filter((m) => people.some((p) => p.months.some((c) => c.month === m && c.delta !== 0))) : [];

  return (
    <section class="compare" aria-label="Compare">
      <div class="toolbar flat wrap">
        <label>
          Compare with{' '}
          <select aria-label="Compare with" value={props.target} onChange={(e) => props.onTarget(e.currentTarget.value)}>
            <option value="">Choose…</option>
            {others.length > 0 && (
              <optgroup label="Scenarios">
                {others.map((s) => (
                  <option key={`s${s.id}`} value={`scenario:${s.id}`}>
                    {s.name}
                  </option>
                ))}
              </optgroup>
            )}
            {props.snapshots.length > 0 && (
              <optgroup label="Snapshots of this scenario">
                {props.snapshots.map((s) => (
                  <option key={`p${s.id}`} value={`snapshot:${s.id}`}>
                    {s.name}
                  </option>
                ))}
              </optgroup>
            )}
          </select>
        </label>
        <label class="check">
          <input type="checkbox" checked={onlyChanges} onChange={(e) => setOnlyChanges(e.currentTarget.checked)} /> Differences only
        </label>
      </div>
      {!valid ? (
        <p class="muted">Pick another scenario or a snapshot to see what differs from this plan. Differences read right minus left.</p>
      ) : error ? (
        <p class="error">{errorText(error)}</p>
      ) : !data ? (
        <p>{loading ? 'Comparing…' : ''}</p>
      ) : (
        <>
          <CompareTotals data={data} />
          <h3>Projects</h3>
          {projects.length === 0 ? (
            <p class="muted">No project differs.</p>
          ) : (
            <div class="scroll-x">
              <table class="data compare-projects" aria-label="Project differences">
                <thead>
                  <tr>
                    <th>Project</th>
                    <th>Change</th>
                    <th>Left dates</th>
                    <th>Right dates</th>
                    <th class="num" title="Days the right side starts later (+) or earlier (−) than the left">
                      Start Δ
                    </th>
                    <th class="num" title="Days the right side ends later (+) or earlier (−) than the left">
                      End Δ
                    </th>
                    <th class="num" title="Right minus left">Plan PD Δ</th>
                    <th class="num" title="Right minus left">Cost Δ</th>
                    <th />
                  </tr>
                </thead>
                <tbody>
                  {projects.map((p) => (
                    <ProjectLine key={`${p.name}-${p.left?.id ?? ''}-${p.right?.id ?? ''}`} p={p} data={data} />
                  ))}
                </tbody>
              </table>
            </div>
          )}
          <h3>People (Plan PD per month)</h3>
          {people.length === 0 ? (
            <p class="muted">No one's Plan differs.</p>
          ) : (
            <div class="scroll-x">
              <table class="data compare-people" aria-label="Plan differences per person">
                <thead>
                  <tr>
                    <th>Person</th>
                    <th class="num">Left</th>
                    <th class="num">Right</th>
                    <th class="num">Δ</th>
                    {months.map((m) => (
                      <th key={m} class="num">
                        {m}
                      </th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {people.map((p) => (
                    <PersonLine key={`${p.name}-${p.left_id ?? ''}-${p.right_id ?? ''}`} p={p} months={months} />
                  ))}
                </tbody>
              </table>
            </div>
          )}
        </>
      )}
    </section>
  );
}

function CompareTotals(props: { data: Comparison }) {
  const { left, right, totals: t } = props.data;
  return (
    <table class="data compare-totals" aria-label="Compare totals">
      <thead>
        <tr>
          <th />
          <th>
            Left: {left.label}{' '}
            <button class="link" onClick={() => open(left.scenario_id, 'gantt')}>
              Open
            </button>
          </th>
          <th>
            Right: {right.label}{' '}
            <button class="link" onClick={() => open(right.scenario_id, right.snapshot_id != null ? 'versions' : 'gantt')}>
              Open
            </button>
          </th>
          <th class="num">Δ</th>
        </tr>
      </thead>
      <tbody>
        <tr>
          <td>Plan PD</td>
          <td class="num">{pd(t.left_pd)}</td>
          <td class="num">{pd(t.right_pd)}</td>
          <td class={`num ${deltaClass(t.pd_delta)}`}>{signed(t.pd_delta, pd)}</td>
        </tr>
        <tr>
          <td>Plan cost</td>
          <td class="num">{money(t.left_cost)}</td>
          <td class="num">{money(t.right_cost)}</td>
          <td class={`num ${deltaClass(t.cost_delta)}`}>{signed(t.cost_delta, money)}</td>
        </tr>
        <tr>
          <td>Projects</td>
          <td colSpan={3}>
            {t.projects_changed} changed, {t.projects_removed} only left, {t.projects_added} only right;{' '}
            {t.people_changed === 1 ? '1 person' : `${t.people_changed} people`} with a different Plan
          </td>
        </tr>
      </tbody>
    </table>
  );
}

function dates(s: ProjectRow['left']) {
  if (!s) return '—';
  return `${s.start ?? '…'} – ${s.end ?? '…'}`;
}

function ProjectLine(props: { p: ProjectRow; data: Comparison }) {
  const { p, data } = props;
  return (
    <tr class={`change-${p.change}`}>
      <td>{p.name}</td>
      <td>{CHANGE_LABEL[p.change] ?? p.change}</td>
      <td class="dates">{dates(p.left)}</td>
      <td class="dates">{dates(p.right)}</td>
      <td class="num">{days(p.start_shift_days)}</td>
      <td class="num">{days(p.end_shift_days)}</td>
      <td class={`num ${deltaClass(p.plan_pd_delta)}`}>{signed(p.plan_pd_delta, pd)}</td>
      <td class={`num ${deltaClass(p.plan_cost_delta)}`}>{signed(p.plan_cost_delta, money)}</td>
      <td class="row-actions">
        {p.left && (
          <button onClick={() => open(data.left.scenario_id, 'gantt')} title={`Open ${data.left.label}`}>
            Open left
          </button>
        )}
        {p.right && data.right.snapshot_id == null && (
          <button onClick={() => open(data.right.scenario_id, 'gantt')} title={`Open ${data.right.label}`}>
            Open right
          </button>
        )}
      </td>
    </tr>
  );
}

function PersonLine(props: { p: PersonRow; months: string[] }) {
  const { p } = props;
  const byMonth = new Map(p.months.map((m) => [m.month, m]));
  return (
    <tr class={`change-${p.change}`}>
      <td>
        {p.name}
        {p.change === 'added' && <span class="badge">only right</span>}
        {p.change === 'removed' && <span class="badge">only left</span>}
      </td>
      <td class="num">{pd(p.left_pd)}</td>
      <td class="num">{pd(p.right_pd)}</td>
      <td class={`num ${deltaClass(p.delta)}`}>{signed(p.delta, pd)}</td>
      {props.months.map((m) => {
        const c = byMonth.get(m);
        return (
          <td key={m} class={`num ${c ? deltaClass(c.delta) : ''}`} title={c ? `${pd(c.left_pd)} → ${pd(c.right_pd)}` : ''}>
            {c && c.delta !== 0 ? signed(c.delta, pd) : ''}
          </td>
        );
      })}
    </tr>
  );
}
