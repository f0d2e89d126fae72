// How long the audit log keeps its rows, and the purge of the rows past that, at once.
import { useEffect, useState } from 'preact/hooks';
import { api, type Answer } from '../api/client';
import { bump, toast, useStore, write } from '../store';
import { useLoad } from '../load';
import { Field, fmtWhen } from '../ui';

type Stats = Answer<'/api/audit/stats', 'get'>;

export function AuditRetention() {
  const version = useStore((s) => s.version);
  const stats = useLoad(() => api.get('/api/audit/stats'), [version]).data;
  const [days, setDays] = useState('');
  const [rows, setRows] = useState('');
  const [result, setResult] = useState<string | null>(null);
  // The limits show what is stored whenever the figures are read again.
  useEffect(() => {
    if (!stats) return;
    setDays(String(stats.retention_days));
    setRows(String(stats.retention_max_rows));
  }, [stats]);
  if (!stats) return null;
  const changed = days.trim() !== String(stats.retention_days) || rows.trim() !== String(stats.retention_max_rows);
  const saveAndPurge = async () => {
    setResult(null);
    for (const [key, value, old] of [
      ['audit_log_retention_days', days.trim(), String(stats.retention_days)],
      ['audit_log_retention_max_rows', rows.trim(), String(stats.retention_max_rows)],
    ] as const) {
      if (value === old) continue;
      const ok = await write(() => api.put('/api/settings/{key}', { path: { key }, body: { value } }), { reload: false });
      if (ok === undefined) return;
    }
    const r = await write(() => api.post('/api/audit/purge'));
    if (!r) return;
    const total = r.deleted_by_age + r.deleted_by_cap;
    const text =
      total === 0
        ? 'Nothing to purge: every row is within the limits.'
        : `Purged ${total} row${total === 1 ? '' : 's'}: ${r.deleted_by_age} older than the age limit, ${r.deleted_by_cap} over the row limit.`;
    setResult(text);
    toast(text);
    bump();
  };
  return (
    <section class="audit-retention" aria-label="Audit retention">
      <h2>Keeping the log</h2>
      <p class="muted">
        {stats.count} row{stats.count === 1 ? '' : 's'} in the log{stats.oldest_created_at ? `, the oldest from ${fmtWhen(stats.oldest_created_at)}` : ''}. Rows past
        these limits are purged every day; 0 means no limit.
      </p>
      <div class="row narrow-row">
        <Field label="Keep rows for (days)">
          <input inputMode="numeric" value={days} onInput={(e) => setDays(e.currentTarget.value)} />
        </Field>
        <Field label="Keep at most (rows)">
          <input inputMode="numeric" value={rows} onInput={(e) => setRows(e.currentTarget.value)} />
        </Field>
      </div>
      <button class="danger" onClick={saveAndPurge}>
        {changed ? 'Save the limits and purge now' : 'Purge now'}
      </button>
      {result && <p class="muted">{result}</p>}
    </section>
  );
}
