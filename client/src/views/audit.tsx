// The audit log: who changed what, with its filters and paging.
import { useState } from 'preact/hooks';
import { api, type Answer } from '../api/client';
import { showError, useStore } from '../store';
import { useLoad } from '../load';
import { AuditRetention } from './auditRetention';

type Page = Answer<'/api/audit', 'get'>;
type Row = Answer<'/api/audit/{row_id}', 'get'>;

const PAGE = 50;

export function AuditView(props: { scenarioId: number | null }) {
  const version = useStore((s) => s.version);
  const [f, setF] = useState({ entity_type: '', actor_kind: '', q: '', from: '', to: '', thisScenario: true });
  const [offset, setOffset] = useState(0);
  const [open, setOpen] = useState<Row | null>(null);

  const page: Page | null = useLoad(
    () =>
      api.get('/api/audit', {
        query: {
          entity_type: f.entity_type || undefined,
          actor_kind: f.actor_kind || undefined,
          q: f.q || undefined,
          from: f.from || undefined,
          to: f.to || undefined,
          scenario_id: f.thisScenario && props.scenarioId !== null ? props.scenarioId : undefined,
          limit: PAGE,
          offset,
        },
      }),
    [f, offset, props.scenarioId, version],
  ).data;

  const set = (k: keyof typeof f) => (e: Event) => {
    const t = e.currentTarget as HTMLInputElement;
    setOffset(0);
    setF({ ...f, [k]: t.type === 'checkbox' ? t.checked : t.value });
  };
  const show = async (id: number) => {
    try {
      setOpen(await api.get('/api/audit/{row_id}', { path: { row_id: id } }));
    } catch (e) {
      showError(e);
    }
  };

  return (
    <div class="page">
      <div class="toolbar flat wrap">
        <h2>Audit log</h2>
        <span class="grow" />
        <select aria-label="Entity type" value={f.entity_type} onChange={set('entity_type')}>
          <option value="">All kinds</option>
          {['Scenario', 'Employee', 'Label', 'Project', 'Epic', 'Task', 'Assignment', 'ProjectAllocation', 'EmployeeAbsence', 'ProjectNote'].map((t) => (
            <option key={t} value={t}>
              {t}
            </option>
          ))}
        </select>
        <select aria-label="Actor" value={f.actor_kind} onChange={set('actor_kind')}>
          <option value="">Anyone</option>
          {['user', 'llm', 'planning-agent', 'system'].map((t) => (
            <option key={t} value={t}>
              {t}
            </option>
          ))}
        </select>
        <input type="search" aria-label="Search" placeholder="Search summaries" value={f.q} onInput={set('q')} />
        <input type="date" aria-label="From" value={f.from} onInput={set('from')} />
        <input type="date" aria-label="To" value={f.to} onInput={set('to')} />
        <label class="check">
          <input type="checkbox" checked={f.thisScenario} onChange={set('thisScenario')} /> this scenario only
        </label>
      </div>
      <table class="data" aria-label="Audit log">
        <thead>
          <tr>
            <th>When (UTC)</th>
            <th>Kind</th>
            <th>Action</th>
            <th>Summary</th>
            <th>Actor</th>
          </tr>
        </thead>
        <tbody>
          {page?.items.map((r) => (
            <tr key={r.id} class="clickable" onClick={() => show(r.id)}>
              <td class="nowrap">{r.created_at?.slice(0, 19) ?? ''}</td>
              <td>{r.entity_type}</td>
              <td>{r.action}</td>
              <td>{r.summary}</td>
              <td>{r.actor_kind}</td>
            </tr>
          ))}
          {page?.items.length === 0 && (
            <tr>
              <td colSpan={5} class="muted">
                No changes match.
              </td>
            </tr>
          )}
        </tbody>
      </table>
      {page && (
        <div class="pager">
          <button disabled={offset === 0} onClick={() => setOffset(Math.max(0, offset - PAGE))}>
            Newer
          </button>
          <span>
            {page.total === 0 ? 0 : offset + 1}–{offset + page.returned} of {page.total}
          </span>
          <button disabled={!page.has_more} onClick={() => setOffset(offset + PAGE)}>
            Older
          </button>
        </div>
      )}
      {open && (
        <aside class="side-panel fixed" aria-label="Audit entry">
          <header>
            <h3>{open.summary}</h3>
            <button class="icon" aria-label="Close" onClick={() => setOpen(null)}>
              ×
            </button>
          </header>
          <pre class="json">{JSON.stringify(open, null, 2)}</pre>
        </aside>
      )}
      <AuditRetention />
    </div>
  );
}
