// Project health from the server's status briefing (the same answer as /status in the chat):
// the scenario's tiles, each project's health, and one project's status report with the notes
// changed since its last report. Opening a report moves that project's "since last report" marker,
// exactly as /status @Project does.
import { useState } from 'preact/hooks';
import { api } from '../api/client';
import { useLoad } from '../load';
import { fmtMoney, fmtPd } from '../ui';

export type Health = 'behind' | 'at-risk' | 'on-track';

interface IdLists {
  behind: { project_ids: number[] };
  at_risk: { project_ids: number[] };
  overdue_milestones: { task_ids: number[] };
  overdue_tasks: { task_ids: number[] };
  blocked_issues: { task_ids: number[]; epic_ids: number[] };
}

interface Summary {
  tier: 'deterministic' | 'local_ai';
  heading: string;
  model_label: string | null;
  text: string;
  refreshing: boolean;
  unavailable_reason: string | null;
}

interface DeltaNote {
  id: number;
  date: string | null;
  category: string;
  title: string;
  change: 'new' | 'updated';
}

export interface SlashResult {
  text: string | null;
  tables: { key?: string; title?: string; headers: string[]; rows: (string | number | null)[][] }[];
  meta: {
    error?: string;
    status?: Health;
    scope?: 'scenario' | 'project';
    project?: { id: number; name: string } | null;
    counts?: Record<string, number>;
    links?: IdLists;
    project_kpis?: { plan_pd: number; actual_pd: number; plan_cost: number; ist_cost: number; budget: number | null };
    tables?: { delta?: { count: number; showing: number; truncated: boolean } };
    report?: {
      summary: Summary;
      delta: { since: string | null; all_notes: boolean; counts: Record<string, number>; notes: DeltaNote[] };
      decisions: { id: number; date: string; title: string }[];
      hint: { enable_local_ai: boolean };
    };
  };
}

// Runs /status on the server, as the chat's slash command does.
export async function runStatus(scenarioId: number, projectId?: number): Promise<SlashResult> {
  const answer = await api.post('/api/chat/slash-commands/{name}', {
    path: { name: 'status' },
    body: { scenario_id: scenarioId, args: projectId === undefined ? {} : { project_id: projectId } },
  });
  return answer as unknown as SlashResult;
}

export function healthOf(links: IdLists | undefined, projectId: number): Health {
  if (links?.behind.project_ids.includes(projectId)) return 'behind';
  if (links?.at_risk.project_ids.includes(projectId)) return 'at-risk';
  return 'on-track';
}

export function HealthBadge(props: { health: Health }) {
  return <span class={`health ${props.health}`}>{props.health.replace('-', ' ')}</span>;
}

const TILES: [string, string][] = [
  ['projects', 'Projects'],
  ['behind', 'Behind'],
  ['at_risk', 'At risk'],
  ['overdue_milestones', 'Overdue milestones'],
  ['overdue_tasks', 'Overdue tasks'],
  ['blocked_issues', 'Blocked issues'],
];

// The scenario's tiles: every number is the length of the id list behind it.
export function HealthTiles(props: { briefing: SlashResult }) {
  const counts = props.briefing.meta.counts ?? {};
  return (
    <section class="health-tiles" aria-label="Project health">
      <p class="headline">{props.briefing.text}</p>
      <div class="tiles">
        {TILES.map(([key, label]) => (
          <div key={key} class={`tile${key !== 'projects' && (counts[key] ?? 0) > 0 ? ' alert' : ''}`} data-tile={key}>
            <strong>{counts[key] ?? 0}</strong>
            <span>{label}</span>
          </div>
        ))}
      </div>
    </section>
  );
}

export function StatusReportPanel(props: { scenarioId: number; projectId: number; currency: string; onClose: () => void }) {
  const [run, setRun] = useState(0);
  const load = useLoad(() => runStatus(props.scenarioId, props.projectId), [props.scenarioId, props.projectId, run]);
  const r = load.data;
  return (
    <section class="status-report" aria-label="Status report">
      <header>
        <h2>Status report{r?.meta.project ? ` — ${r.meta.project.name}` : ''}</h2>
        <div class="actions">
          <button type="button" onClick={() => setRun(run + 1)}>
            Report again
          </button>
          <button type="button" onClick={props.onClose} aria-label="Close the status report">
            ×
          </button>
        </div>
      </header>
      {load.error && <p class="error">{String(load.error)}</p>}
      {r && <ReportBody result={r} currency={props.currency} />}
    </section>
  );
}

// One /status answer: an error's sentence, or a project's figures, summary, changed notes and
// decisions (shared by the Portfolio's report panel and the chat's /status bubble).
export function ReportBody(props: { result: SlashResult; currency: string }) {
  const r = props.result;
  if (r.meta.error) return <p class="error">{r.text}</p>;
  const report = r.meta.report;
  const kpis = r.meta.project_kpis;
  const delta = r.tables.find((t) => t.key === 'delta');
  return (
    <>
          <p class="headline">
            {r.meta.status && <HealthBadge health={r.meta.status} />} {r.text}
          </p>
          {kpis && (
            <dl class="kpis">
              <div>
                <dt>Plan</dt>
                <dd>{fmtPd(kpis.plan_pd)} PD</dd>
              </div>
              <div>
                <dt>Actual</dt>
                <dd>{fmtPd(kpis.actual_pd)} PD</dd>
              </div>
              <div>
                <dt>Plan cost</dt>
                <dd>{fmtMoney(kpis.plan_cost, props.currency)}</dd>
              </div>
              <div>
                <dt>Actual cost</dt>
                <dd>{fmtMoney(kpis.ist_cost, props.currency)}</dd>
              </div>
              <div>
                <dt>Budget</dt>
                <dd>{fmtMoney(kpis.budget, props.currency)}</dd>
              </div>
            </dl>
          )}
          {report && (
            <div class="summary" data-tier={report.summary.tier}>
              <h3>
                {report.summary.heading}
                {report.summary.model_label && <small class="muted"> · {report.summary.model_label}</small>}
                {report.summary.refreshing && <small class="muted"> · refreshing</small>}
              </h3>
              <p>{report.summary.text}</p>
            </div>
          )}
          <h3>{delta?.title ?? (report?.delta.all_notes ? 'All notes' : 'Notes since last report')}</h3>
          {delta ? (
            <table class="data compact" aria-label="Notes changed">
              <thead>
                <tr>
                  {delta.headers.map((h) => (
                    <th key={h}>{h}</th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {delta.rows.map((row, i) => (
                  <tr key={i}>
                    {row.map((cell, j) => (
                      <td key={j} class={j === 1 ? `change ${cell}` : ''}>
                        {cell}
                      </td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          ) : (
            <p class="muted">No note was added or changed since the last report.</p>
          )}
          {r.meta.tables?.delta?.truncated && (
            <p class="muted">
              Showing {r.meta.tables.delta.showing} of {r.meta.tables.delta.count} changed notes.
            </p>
          )}
          {!!report?.decisions.length && (
            <>
              <h3>Latest decisions</h3>
              <ul class="decisions">
                {report.decisions.map((d) => (
                  <li key={d.id}>
                    <span class="muted">{d.date}</span> {d.title}
                  </li>
                ))}
              </ul>
            </>
          )}
    </>
  );
}
