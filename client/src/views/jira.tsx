// A project's binding to the issue tracker: the instance, the credentials (entered once, then
// only shown as set), up to five saved queries, the time-tracking add-on and the schedule; "Sync
// now" with the live status, the last result and the history of runs.
import { useEffect, useState } from 'preact/hooks';
import { api, ApiError } from '../api/client';
import { bump, toast } from '../store';
import { Dialog, Field, FormError, fmtWhen } from '../ui';

interface Filter {
  id: number;
  label: string | null;
  jql: string;
  enabled: boolean;
  filter_order: number;
}
interface Config {
  deployment_type: string;
  base_url: string;
  cloud_email: string | null;
  pat_set: boolean;
  pat_preview: string | null;
  sync_interval: string;
  tempo_enabled: boolean;
  tempo_pat_set: boolean;
  tempo_pat_preview: string | null;
  last_sync_at: string | null;
  last_sync_summary: string | null;
  last_sync_error: string | null;
  last_sync_warning: string | null;
  sync_running: boolean;
  filters: Filter[];
}
interface Run {
  id: number;
  trigger: string;
  finished_at: string;
  summary: string | null;
  error: string | null;
  warning: string | null;
  notes: string[];
}

const MAX_FILTERS = 5;

function message(x: unknown): string {
  return x instanceof ApiError ? x.message : String(x);
}

export function JiraDialog(props: { projectId: number; projectName: string; onClose: () => void }) {
  const pid = props.projectId;
  const base = { path: { pid } };
  const [config, setConfig] = useState<Config | null | undefined>(undefined);
  const [runs, setRuns] = useState<Run[]>([]);
  const [err, setErr] = useState<string | null>(null);
  const [f, setF] = useState({
    deployment_type: 'datacenter',
    base_url: '',
    cloud_email: '',
    token: '',
    jql: '',
    tempo_enabled: true,
    tempo_pat: '',
    sync_interval: 'off',
  });
  const [newFilter, setNewFilter] = useState({ label: '', jql: '' });
  const [testResult, setTestResult] = useState<string | null>(null);
  const [counts, setCounts] = useState<Record<number, string>>({});

  const load = async () => {
    try {
      const c = (await api.get('/api/projects/{pid}/jira-config', base)) as unknown as Config;
      setConfig(c);
      setF((old) => ({ ...old, deployment_type: c.deployment_type, base_url: c.base_url, cloud_email: c.cloud_email ?? '',
        tempo_enabled: c.tempo_enabled, sync_interval: c.sync_interval, token: '', tempo_pat: '' }));
      setRuns((await api.get('/api/projects/{pid}/jira-config/runs', base)) as unknown as Run[]);
      return c;
    } catch (x) {
      if (x instanceof ApiError && x.status === 404) {
        setConfig(null);
        return null;
      }
      setErr(message(x));
      return null;
    }
  };
  useEffect(() => {
    void load();
  }, [pid]);
  // While a sync runs, its status is asked again each second.
  useEffect(() => {
    if (!config?.sync_running) return;
    const t = window.setTimeout(() => void load(), 1000);
    return () => window.clearTimeout(t);
  }, [config]);

  const set = (k: keyof typeof f) => (e: Event) => {
    const el = e.currentTarget as HTMLInputElement;
    setF({ ...f, [k]: el.type === 'checkbox' ? el.checked : el.value });
  };
  const guarded = (fn: () => Promise<unknown>) => async () => {
    setErr(null);
    try {
      await fn();
    } catch (x) {
      setErr(message(x));
    }
  };
  const cloud = f.deployment_type === 'cloud';
  const connect = guarded(async () => {
    const body: Record<string, unknown> = {
      deployment_type: f.deployment_type, base_url: f.base_url, jql: f.jql, sync_interval: f.sync_interval,
      tempo_enabled: f.tempo_enabled,
    };
    if (cloud) {
      body.cloud_email = f.cloud_email;
      body.api_token = f.token;
    } else body.pat = f.token;
    if (f.tempo_pat) body.tempo_pat = f.tempo_pat;
    await api.post('/api/projects/{pid}/jira-config', { ...base, body: body as never });
    toast('Connected to Jira');
    await load();
  });
  const save = guarded(async () => {
    const body: Record<string, unknown> = {
      deployment_type: f.deployment_type, base_url: f.base_url, sync_interval: f.sync_interval, tempo_enabled: f.tempo_enabled,
      cloud_email: cloud ? f.cloud_email : null,
    };
    if (f.token) body[cloud ? 'api_token' : 'pat'] = f.token;
    if (f.tempo_pat) body.tempo_pat = f.tempo_pat;
    await api.patch('/api/projects/{pid}/jira-config', { ...base, body: body as never });
    toast('Jira settings saved');
    await load();
  });
  const test = guarded(async () => {
    setTestResult(null);
    const r = (await api.post('/api/projects/{pid}/jira-config/test', {
      ...base,
      body: { base_url: f.base_url, deployment_type: f.deployment_type, pat: cloud ? undefined : f.token,
        cloud_email: cloud ? f.cloud_email : undefined, api_token: cloud ? f.token : undefined } as never,
    })) as unknown as { ok: boolean; display_name?: string; error?: string };
    setTestResult(r.ok ? `Connected as ${r.display_name}` : (r.error ?? 'The test failed'));
  });
  const syncNow = guarded(async () => {
    const r = (await api.post('/api/projects/{pid}/jira-config/run', base)) as unknown as { status: string };
    if (r.status === 'no_active_filters') setErr('No filter is enabled: enable or add one first.');
    else if (r.status === 'already_running') toast('A sync of this project is already running');
    await load();
    bump();
  });
  const addFilter = guarded(async () => {
    await api.post('/api/projects/{pid}/jira-config/filters', {
      ...base, body: { jql: newFilter.jql, label: newFilter.label || null } as never,
    });
    setNewFilter({ label: '', jql: '' });
    await load();
  });
  const toggle = (flt: Filter) => guarded(async () => {
    await api.patch('/api/projects/{pid}/jira-config/filters/{fid}', {
      path: { pid, fid: flt.id }, body: { enabled: !flt.enabled } as never,
    });
    await load();
  });
  const countOf = (flt: Filter) => guarded(async () => {
    setCounts((c) => ({ ...c, [flt.id]: 'Testing…' }));
    const r = (await api.post('/api/projects/{pid}/jira-config/filters/{fid}/test', {
      path: { pid, fid: flt.id },
    })) as unknown as { ok: boolean; count?: number; error?: string };
    setCounts((c) => ({ ...c, [flt.id]: r.ok ? `${r.count} issue(s)` : (r.error ?? 'The test failed') }));
  });
  const drop = (flt: Filter) => guarded(async () => {
    await api.del('/api/projects/{pid}/jira-config/filters/{fid}', { path: { pid, fid: flt.id } });
    await load();
  });
  const disconnect = guarded(async () => {
    if (!confirm('Disconnect this project from Jira? Imported epics and tasks stay.')) return;
    await api.del('/api/projects/{pid}/jira-config', base);
    setConfig(null);
    setRuns([]);
  });

  if (config === undefined) return null;
  const tokenHint = config
    ? config.pat_set ? `Set (${config.pat_preview}); type a new one to replace it` : 'Not set: enter it again'
    : undefined;
  return (
    <Dialog title={`Jira: ${props.projectName}`} onClose={props.onClose} wide>
      <div class="grid-form jira-form">
        <Field label="Deployment">
          <select name="deployment_type" value={f.deployment_type} onChange={set('deployment_type')}>
            <option value="datacenter">Data Center / Server</option>
            <option value="cloud">Cloud</option>
          </select>
        </Field>
        <Field label="Jira URL">
          <input name="base_url" placeholder="https://jira.example.com" value={f.base_url} onInput={set('base_url')} />
        </Field>
        {cloud && (
          <Field label="Account e-mail">
            <input name="cloud_email" value={f.cloud_email} onInput={set('cloud_email')} />
          </Field>
        )}
        <Field label={cloud ? 'API token' : 'Personal access token'} hint={tokenHint}>
          <input name="token" type="password" autoComplete="off" value={f.token} onInput={set('token')} />
        </Field>
        {!config && (
          <Field label="JQL filter" class="span2">
            <input name="jql" placeholder="project = ABC" value={f.jql} onInput={set('jql')} />
          </Field>
        )}
        <Field label="Sync schedule">
          <select name="sync_interval" value={f.sync_interval} onChange={set('sync_interval')}>
            <option value="off">Only when I ask</option>
            <option value="hourly">Hourly</option>
            <option value="daily">Daily</option>
          </select>
        </Field>
        <Field label="Tempo worklogs">
          <label class="check">
            <input name="tempo_enabled" type="checkbox" checked={f.tempo_enabled} onChange={set('tempo_enabled')} /> Book
            worklogs as actuals
          </label>
        </Field>
        <Field label="Tempo Cloud token"
          hint={config ? (config.tempo_pat_set ? `Set (${config.tempo_pat_preview})` : 'Not set') : 'Optional'}>
          <input name="tempo_pat" type="password" autoComplete="off" value={f.tempo_pat} onInput={set('tempo_pat')} />
        </Field>
      </div>
      <div class="actions">
        <button type="button" onClick={test}>Test connection</button>
        {testResult && <span class="jira-test">{testResult}</span>}
        {config ? (
          <>
            <button type="button" class="danger" onClick={disconnect}>Disconnect</button>
            <button type="button" class="primary" onClick={save}>Save</button>
          </>
        ) : (
          <button type="button" class="primary" onClick={connect}>Connect</button>
        )}
      </div>
      <FormError text={err} />
      {config && (
        <>
          <h3>Filters</h3>
          <ul class="jira-filters">
            {config.filters.map((flt, i) => (
              <li key={flt.id}>
                <label class="check">
                  <input type="checkbox" checked={flt.enabled} onChange={toggle(flt)} /> {flt.label ?? `Filter ${i + 1}`}
                </label>
                <code>{flt.jql}</code>
                <button type="button" class="link" onClick={countOf(flt)}>Test</button>
                {counts[flt.id] && <span class="jira-count">{counts[flt.id]}</span>}
                <button type="button" class="link" onClick={drop(flt)}>Remove</button>
              </li>
            ))}
          </ul>
          {config.filters.length < MAX_FILTERS && (
            <div class="jira-add">
              <input name="new_label" placeholder="Label" value={newFilter.label}
                onInput={(e) => setNewFilter({ ...newFilter, label: (e.currentTarget as HTMLInputElement).value })} />
              <input name="new_jql" placeholder="JQL" value={newFilter.jql}
                onInput={(e) => setNewFilter({ ...newFilter, jql: (e.currentTarget as HTMLInputElement).value })} />
              <button type="button" onClick={addFilter}>Add filter</button>
            </div>
          )}
          <h3>Sync</h3>
          <div class="jira-status" data-running={config.sync_running ? '1' : '0'}>
            <button type="button" class="primary" disabled={config.sync_running} onClick={syncNow}>
              {config.sync_running ? 'Syncing…' : 'Sync now'}
            </button>
            <span>{config.last_sync_at ? `Last sync ${fmtWhen(config.last_sync_at)}` : 'Never synced'}</span>
            {config.last_sync_summary && <p class="jira-summary">{config.last_sync_summary}</p>}
            {config.last_sync_error && <p class="jira-error">{config.last_sync_error}</p>}
            {config.last_sync_warning && <p class="jira-warning">{config.last_sync_warning}</p>}
          </div>
          {runs.length > 0 && (
            <ol class="jira-history">
              {runs.map((r) => (
                <li key={r.id}>
                  {fmtWhen(r.finished_at)} ({r.trigger}): {r.error ?? r.summary}
                  {r.warning && <div class="jira-warning">{r.warning}</div>}
                  {r.notes.map((n) => (
                    <div class="jira-note" key={n}>{n}</div>
                  ))}
                </li>
              ))}
            </ol>
          )}
        </>
      )}
    </Dialog>
  );
}
