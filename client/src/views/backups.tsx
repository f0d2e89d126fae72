// Backups: the automatic folder backup, a backup on demand, a downloadable copy, and restoring the
// whole database from a backup file.
import { useEffect, useState } from 'preact/hooks';
import { api, ApiError } from '../api/client';
import { bump, loadScenarios, toast, useStore, write } from '../store';
import { Dialog, Field, FormError, fmtWhen } from '../ui';
import { useLoad } from '../load';


export function BackupsSection() {
  const version = useStore((s) => s.version);
  const [form, setForm] = useState<{ auto_enabled: boolean; folder: string; interval_hours: string; keep: string } | null>(null);
  const [err, setErr] = useState<string | null>(null);
  const [restoring, setRestoring] = useState(false);
  const status = useLoad(() => api.get('/api/backup/status'), [version], { quiet: true }).data;
  // The form is filled from the stored settings once, and again after a save: a reload never
  // overwrites what the user is typing.
  useEffect(() => {
    if (status && !form) setForm({ auto_enabled: status.auto_enabled, folder: status.folder ?? '', interval_hours: String(status.interval_hours), keep: String(status.keep) });
  }, [status, form]);
  if (!status || !form) return null;

  const saveConfig = async (e: Event) => {
    e.preventDefault();
    setErr(null);
    try {
      await api.put('/api/backup/config', {
        body: { auto_enabled: form.auto_enabled, folder: form.folder, interval_hours: Number(form.interval_hours), keep: Number(form.keep) },
      });
      toast('Backup settings saved');
      setForm(null);
      bump();
    } catch (x) {
      setErr(x instanceof ApiError ? x.message : String(x));
    }
  };
  const runNow = async () => {
    const r = await write(() => api.post('/api/backup/run'));
    if (r) toast(`Backup written: ${r.file}`);
  };

  return (
    <section class="backups">
      <h2>Backups</h2>
      {!status.db_file_backed && <p class="muted">This database lives in memory; there is nothing to back up.</p>}
      <p>
        Last backup: <strong>{fmtWhen(status.last_at, 'never')}</strong>
        {status.last_file ? ` (${status.last_file})` : ''}
        {status.auto_enabled && status.next_due_at ? ` · next ${fmtWhen(status.next_due_at)}` : ''}
      </p>
      {status.last_error && (
        <p class="form-error" role="alert">
          The last backup failed: {status.last_error}
        </p>
      )}
      <form class="backup-config" onSubmit={saveConfig}>
        <label class="check">
          <input type="checkbox" checked={form.auto_enabled} onChange={(e) => setForm({ ...form, auto_enabled: e.currentTarget.checked })} />
          Back up automatically
        </label>
        <Field label="Folder">
          <input name="folder" value={form.folder} onInput={(e) => setForm({ ...form, folder: e.currentTarget.value })} />
        </Field>
        <Field label="Every (hours)">
          <input name="interval_hours" inputMode="numeric" value={form.interval_hours} onInput={(e) => setForm({ ...form, interval_hours: e.currentTarget.value })} />
        </Field>
        <Field label="Keep (files)">
          <input name="keep" inputMode="numeric" value={form.keep} onInput={(e) => setForm({ ...form, keep: e.currentTarget.value })} />
        </Field>
        <FormError text={err} />
        <div class="actions">
          <button class="primary" type="submit">
            Save backup settings
          </button>
        </div>
      </form>
      <div class="toolbar flat wrap">
        <button
          disabled={!status.db_file_backed || !status.folder}
          title={status.folder ? `Write a backup into ${status.folder}` : 'Choose a backup folder first.'}
          onClick={runNow}
        >
          Back up now
        </button>
        <a class="button" href="/api/backup/download" download>
          Download a copy
        </a>
        <button class="danger" disabled={!status.db_file_backed} onClick={() => setRestoring(true)}>
          Restore from a file…
        </button>
      </div>
      {restoring && <RestoreDialog onClose={() => setRestoring(false)} />}
    </section>
  );
}

function RestoreDialog(props: { onClose: () => void }) {
  const [file, setFile] = useState<File | null>(null);
  const [err, setErr] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const restore = async (e: Event) => {
    e.preventDefault();
    if (!file) return;
    setErr(null);
    setBusy(true);
    try {
      const form = new FormData();
      form.set('file', file);
      const res = await fetch('/api/backup/restore', { method: 'POST', body: form });
      const b = await res.json().catch(() => null);
      if (!res.ok) {
        const d = b && typeof b.detail === 'string' ? b.detail : b?.detail?.message ?? `The server answered ${res.status}`;
        throw new Error(d);
      }
      toast(`Restored from ${file.name}. The previous data is kept in ${b?.safety_copy ?? 'a safety copy'}.`);
      await loadScenarios(undefined);
      bump();
      props.onClose();
    } catch (x) {
      setErr(x instanceof Error ? x.message : String(x));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog title="Restore from a backup" onClose={props.onClose}>
      <form onSubmit={restore}>
        <p>
          Every scenario, setting and history entry is replaced by the backup’s content. A safety copy of the current
          data is written first.
        </p>
        <Field label="Backup file">
          <input name="file" type="file" accept=".db,.sqlite,.sqlite3,application/vnd.sqlite3" onChange={(e) => setFile(e.currentTarget.files?.[0] ?? null)} />
        </Field>
        <FormError text={err} />
        <div class="actions">
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button class="danger" type="submit" disabled={!file || busy}>
            {busy ? 'Restoring…' : 'Restore'}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

