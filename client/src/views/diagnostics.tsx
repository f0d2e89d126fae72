// Settings → Diagnostics: what support needs to know about this installation. The storage and
// content figures, the newest lines of the server's log (filtered by level, secrets already taken
// out by the server), a finished bug report to copy or mail, and what the language models cost:
// calls, tokens, cache hits and time to first token per provider and model.
import { useState } from 'preact/hooks';
import { api, type Answer } from '../api/client';
import { showError, toast } from '../store';
import { useLoad } from '../load';
import { fmtWhen } from '../ui';
import { ChartView, type ChartData } from '../charts';

type Metrics = Answer<'/api/system/metrics', 'get'>;
type LogAnswer = Answer<'/api/system/logs', 'get'>;
type Usage = Answer<'/api/system/llm-usage', 'get'>;
type Level = 'DEBUG' | 'INFO' | 'WARNING' | 'ERROR' | 'CRITICAL';
const LEVELS: Level[] = ['DEBUG', 'INFO', 'WARNING', 'ERROR', 'CRITICAL'];
const LIMITS = [50, 200, 500, 2000];

const UNAVAILABLE = 'unavailable';
const count = (n: number | null | undefined) => (n === null || n === undefined ? UNAVAILABLE : n.toLocaleString());

export function formatBytes(n: number | null | undefined): string {
  if (n === null || n === undefined) return UNAVAILABLE;
  if (n < 1024) return `${n} B`;
  const units = ['KiB', 'MiB', 'GiB', 'TiB'];
  let v = n;
  let u = -1;
  do {
    v /= 1024;
    u++;
  } while (v >= 1024 && u < units.length - 1);
  return `${v.toFixed(1)} ${units[u]}`;
}

export function DiagnosticsSection() {
  return (
    <section class="diagnostics" aria-labelledby="diagnostics-title">
      <h2 id="diagnostics-title">Diagnostics</h2>
      <p class="muted">
        Figures and the server's log for support. Nothing here is sent anywhere unless you copy or mail the report; API keys, e-mail addresses, note
        text and your home folder are taken out first.
      </p>
      <Figures />
      <BugReport />
      <LogTail />
      <LlmUsage />
    </section>
  );
}

function FigureTable(props: { title: string; rows: Array<[string, string]> }) {
  return (
    <table class="data diag-figures" aria-label={props.title}>
      <caption>{props.title}</caption>
      <tbody>
        {props.rows.map(([k, v]) => (
          <tr key={k}>
            <th scope="row">{k}</th>
            <td class={v === UNAVAILABLE ? 'muted' : undefined}>{v}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function Figures() {
  const m: Metrics | null = useLoad(() => api.get('/api/system/metrics'), []).data;
  if (!m) return <p class="muted">Loading the figures…</p>;
  return (
    <div class="diag-grid">
      <FigureTable
        title="Application"
        rows={[
          ['Version', m.app.version],
          ['Packaged', m.app.packaged ? 'yes' : 'no'],
          ['Server started', fmtWhen(m.app.started_at, UNAVAILABLE)],
          ['Runtime', m.app.runtime_version],
          ['System', `${m.app.os} ${m.app.os_release} (${m.app.machine})`],
          ['SQLite', m.app.sqlite_version ?? UNAVAILABLE],
        ]}
      />
      <FigureTable
        title="Database"
        rows={[
          ['Kind', m.database.kind === 'sqlite_file' ? 'SQLite file' : m.database.kind === 'sqlite_memory' ? 'In memory' : 'Other'],
          ['Location', m.database.location],
          ['File size', formatBytes(m.database.file_bytes)],
          ['Journal', formatBytes(m.database.journal_bytes)],
          ['Free space', formatBytes(m.database.free_bytes)],
        ]}
      />
      <FigureTable
        title="Content"
        rows={[
          ['Scenarios', count(m.content.scenarios)],
          ['Projects', count(m.content.projects)],
          ['Epics', count(m.content.epics)],
          ['Tasks', count(m.content.tasks)],
          ['Resources', count(m.content.employees)],
          ['Notes', count(m.content.notes)],
        ]}
      />
      <FigureTable
        title="Attachments and history"
        rows={[
          ['Attachments', count(m.attachments.count)],
          ['Attached (as listed)', formatBytes(m.attachments.perceived_bytes)],
          ['Stored', formatBytes(m.attachments.stored_bytes)],
          ['Audit entries', count(m.history.audit_entries)],
          ['Undo entries', count(m.history.undo_entries)],
        ]}
      />
    </div>
  );
}

function BugReport() {
  const [busy, setBusy] = useState(false);
  // The report is built when asked for, so it holds the log as it is at that moment.
  const report = useLoad(() => api.get('/api/system/bug-report'), [], { quiet: true });
  const r = report.data;
  const copy = async () => {
    setBusy(true);
    try {
      const fresh = await api.get('/api/system/bug-report');
      report.setData(() => fresh);
      await navigator.clipboard.writeText(fresh.text);
      toast(`Bug report copied (${formatBytes(fresh.byte_size)})`);
    } catch (e) {
      showError(e);
    } finally {
      setBusy(false);
    }
  };
  const download = () => {
    if (!r) return;
    const url = URL.createObjectURL(new Blob([r.text], { type: 'text/plain;charset=utf-8' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = r.filename;
    a.click();
    URL.revokeObjectURL(url);
  };
  // The mail carries the short summary; the whole report is pasted or attached by the user.
  const mail = r
    ? `mailto:${encodeURIComponent(r.recipient)}?subject=${encodeURIComponent(r.subject)}&body=${encodeURIComponent(
        `${r.summary_text}\n\n(Paste the copied bug report here or attach ${r.filename}.)\n`,
      )}`
    : undefined;
  return (
    <div class="diag-report">
      <h3>Bug report</h3>
      <div class="toolbar flat wrap">
        <button class="primary" onClick={copy} disabled={busy}>
          Copy bug report
        </button>
        <button onClick={download} disabled={!r}>
          Download as text
        </button>
        {mail && r ? (
          <a class="button" href={mail}>
            E-mail support ({r.recipient})
          </a>
        ) : null}
      </div>
      {r && (
        <details>
          <summary>Preview ({formatBytes(r.byte_size)})</summary>
          <pre class="diag-report-text" aria-label="Bug report preview">
            {r.text}
          </pre>
        </details>
      )}
    </div>
  );
}

function LogTail() {
  const [level, setLevel] = useState<Level>('INFO');
  const [limit, setLimit] = useState(200);
  const [text, setText] = useState('');
  const [round, setRound] = useState(0);
  const log: LogAnswer | null = useLoad(() => api.get('/api/system/logs', { query: { min_level: level, limit } }), [level, limit, round]).data;
  const needle = text.trim().toLowerCase();
  const entries = (log?.entries ?? []).filter((e) => !needle || `${e.logger} ${e.message}`.toLowerCase().includes(needle));
  return (
    <div class="diag-log">
      <h3>Server log</h3>
      <div class="toolbar flat wrap">
        <label>
          At least{' '}
          <select aria-label="Lowest level" value={level} onChange={(e) => setLevel(e.currentTarget.value as Level)}>
            {LEVELS.map((l) => (
              <option key={l} value={l}>
                {l}
              </option>
            ))}
          </select>
        </label>
        <label>
          Newest{' '}
          <select aria-label="Number of lines" value={String(limit)} onChange={(e) => setLimit(Number(e.currentTarget.value))}>
            {LIMITS.map((n) => (
              <option key={n} value={String(n)}>
                {n}
              </option>
            ))}
          </select>
        </label>
        <input type="search" placeholder="Filter the lines shown" aria-label="Filter log lines" value={text} onInput={(e) => setText(e.currentTarget.value)} />
        <button onClick={() => setRound(round + 1)}>Refresh</button>
      </div>
      {!log ? (
        <p class="muted">Loading the log…</p>
      ) : !log.available ? (
        <p class="muted">
          No server log file{log.file_name ? ` (${log.file_name} cannot be read)` : ''}: this server was not started by the desktop launcher, which writes
          one.
        </p>
      ) : (
        <>
          <p class="muted">
            {log.file_name} · {formatBytes(log.file_bytes)}
            {log.truncated ? ' · only its last MiB is read' : ''} · {entries.length} of {log.entries.length} lines shown
          </p>
          {entries.length === 0 ? (
            <p class="muted">No lines at this level.</p>
          ) : (
            <table class="data diag-log-table" aria-label="Server log">
              <thead>
                <tr>
                  <th>Time</th>
                  <th>Level</th>
                  <th>Logger</th>
                  <th>Message</th>
                </tr>
              </thead>
              <tbody>
                {entries.map((e, i) => (
                  <tr key={i} class={`level-${e.level.toLowerCase()}`}>
                    <td class="nowrap">{e.ts.replace('T', ' ')}</td>
                    <td>{e.level}</td>
                    <td>{e.logger}</td>
                    <td>
                      <pre>{e.message}</pre>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </>
      )}
    </div>
  );
}

type Agg = Usage['by_model'][number];

// The middle time to first token of a model's newest calls that had one.
export function medianTtft(usage: Usage, provider: string, model: string): number | null {
  const times = usage.recent
    .filter((r) => r.provider === provider && r.model === model && typeof r.ttft_ms === 'number')
    .map((r) => r.ttft_ms as number)
    .sort((a, b) => a - b);
  if (!times.length) return null;
  const mid = Math.floor(times.length / 2);
  return times.length % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

const modelName = (a: Agg) => `${a.provider} · ${a.model || '(unknown model)'}`;
const pct = (v: number | null) => (v === null ? '–' : `${Math.round(v * 100)} %`);
const ms = (v: number | null) => (v === null ? '–' : v >= 1000 ? `${(v / 1000).toFixed(1)} s` : `${Math.round(v)} ms`);

function usageChart(u: Usage): ChartData | null {
  if (!u.by_model.length) return null;
  return {
    chart_type: 'stacked_bar',
    title: 'Tokens per provider and model',
    labels: u.by_model.map(modelName),
    datasets: [
      { label: 'Input (uncached)', values: u.by_model.map((a) => a.input_tokens) },
      { label: 'Cache reads', values: u.by_model.map((a) => a.cache_read_tokens) },
      { label: 'Cache writes', values: u.by_model.map((a) => a.cache_write_tokens) },
      { label: 'Output', values: u.by_model.map((a) => a.output_tokens) },
    ],
    y_label: 'Tokens',
  };
}

function LlmUsage() {
  const loaded = useLoad(() => api.get('/api/system/llm-usage', { query: { limit: 200 } }), []);
  const u: Usage | null = loaded.data;
  const reset = async () => {
    try {
      const fresh = await api.post('/api/system/llm-usage/reset');
      loaded.setData(() => fresh as Usage);
      toast('LLM usage figures reset');
    } catch (e) {
      showError(e);
    }
  };
  if (!u) return <p class="muted">Loading the LLM usage…</p>;
  const chart = usageChart(u);
  const o = u.overhead;
  return (
    <div class="diag-usage">
      <h3>LLM usage</h3>
      <p class="muted">
        Since {fmtWhen(u.since)} · {u.totals.calls.toLocaleString()} calls · {u.totals.total_input_tokens.toLocaleString()} input and{' '}
        {u.totals.output_tokens.toLocaleString()} output tokens · kept in memory only, gone when the server stops.{' '}
        <button onClick={reset}>Reset figures</button>
      </p>
      {u.by_model.length === 0 ? (
        <p class="muted">No calls to a language model yet.</p>
      ) : (
        <>
          <table class="data diag-usage-table" aria-label="LLM usage per model">
            <thead>
              <tr>
                <th>Provider and model</th>
                <th class="num">Calls</th>
                <th class="num">Input tokens</th>
                <th class="num">Output tokens</th>
                <th class="num">Cache hit ratio</th>
                <th class="num">Median time to first token</th>
              </tr>
            </thead>
            <tbody>
              {u.by_model.map((a) => (
                <tr key={modelName(a)}>
                  <td>{modelName(a)}</td>
                  <td class="num">
                    {a.calls.toLocaleString()}
                    {a.completed_calls < a.calls ? <span class="muted"> ({(a.calls - a.completed_calls).toLocaleString()} unfinished)</span> : null}
                  </td>
                  <td class="num">{a.total_input_tokens.toLocaleString()}</td>
                  <td class="num">{a.output_tokens.toLocaleString()}</td>
                  <td class="num">{pct(a.cache_hit_ratio)}</td>
                  <td class="num">{ms(medianTtft(u, a.provider, a.model))}</td>
                </tr>
              ))}
            </tbody>
          </table>
          {chart && (
            <div class="diag-usage-chart">
              <ChartView chart={chart} height={Math.max(220, 60 + 40 * u.by_model.length)} />
            </div>
          )}
        </>
      )}
      <p class="muted">
        Fixed part of every chat call: about {o.estimated_tokens_per_call.toLocaleString()} tokens ({o.system_prompt_chars.toLocaleString()} characters of
        instructions, {o.tool_count} of {o.catalog_tool_count} tools on a first request)
        {o.measured_first_call_tokens !== null && o.measured_first_call_tokens !== undefined
          ? `; measured: ${o.measured_first_call_tokens.toLocaleString()} tokens on ${o.measured_first_call_model ?? 'a model'}.`
          : '.'}
      </p>
    </div>
  );
}
