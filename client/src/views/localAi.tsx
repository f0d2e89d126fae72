// On-device summaries: the languages the notes are written in, the model recommended for them,
// its download (with progress and cancel) and removal, and whether the project reports use it.
// The state comes from the server as it is: "unavailable" says so plainly.
import { useEffect, useState } from 'preact/hooks';
import { api, type Answer } from '../api/client';
import { showError, toast } from '../store';
import { fmtWhen } from '../ui';

type Status = Answer<'/api/local-ai', 'get'>;

const mb = (bytes: number) => `${(bytes / 1_000_000).toLocaleString(undefined, { maximumFractionDigits: 1 })} MB`;

export function LocalAiSection() {
  const [status, setStatus] = useState<Status | null>(null);
  const [busy, setBusy] = useState(false);
  // What the user just picked shows at once, until the server's answer replaces it.
  const [picked, setPicked] = useState<{ languages?: string[]; choice?: string } | null>(null);

  const load = async () => {
    try {
      setStatus(await api.get('/api/local-ai'));
    } catch (e) {
      showError(e);
    }
  };
  useEffect(() => {
    void load();
  }, []);
  // While a model downloads, its progress is read every second.
  const downloading = status?.state === 'downloading';
  useEffect(() => {
    if (!downloading) return;
    const t = window.setInterval(() => void load(), 1000);
    return () => window.clearInterval(t);
  }, [downloading]);
  if (!status) return null;

  const act = async (fn: () => Promise<Status>, done?: string) => {
    setBusy(true);
    try {
      setStatus(await fn());
      if (done) toast(done);
    } catch (e) {
      showError(e);
      await load();
    } finally {
      setBusy(false);
      setPicked(null);
    }
  };
  const languages = picked?.languages ?? status.languages;
  const choice = picked?.choice ?? status.choice;
  const toggleLanguage = (code: string, on: boolean) => {
    const next = new Set(languages);
    if (on) next.add(code);
    else next.delete(code);
    setPicked({ languages: [...next] });
    void act(() => api.put('/api/local-ai/languages', { body: { languages: [...next] } }));
  };
  const choose = (value: 'local_model' | 'digest_only') => {
    setPicked({ choice: value });
    void act(() => api.put('/api/local-ai/choice', { body: { choice: value } }));
  };
  const rec = status.recommended;
  const canDownload = !!rec && status.runtime_available && !downloading && status.state !== 'installed';

  return (
    <section class="local-ai" aria-label="On-device summaries">
      <h2>On-device summaries</h2>
      <p class="muted">
        A small model on this computer can summarise each project's notes for its status report. Note text never leaves
        the machine; the only network access is the model's download.
      </p>
      <StateLine status={status} />

      <fieldset class="local-ai-languages">
        <legend>Languages the notes are written in</legend>
        <div class="row wrap">
          {status.languages_available.map((l) => (
            <label class="check" key={l.code}>
              <input
                type="checkbox"
                checked={languages.includes(l.code)}
                disabled={busy}
                onChange={(e) => toggleLanguage(l.code, e.currentTarget.checked)}
              />
              {l.label}
            </label>
          ))}
        </div>
      </fieldset>

      {status.installed ? (
        <p>
          Installed: <strong>{status.installed.label}</strong> ({mb(status.installed.size_bytes)}), since{' '}
          {fmtWhen(status.installed.installed_at)}
        </p>
      ) : rec ? (
        <p>
          Recommended: <strong>{rec.label}</strong> ({mb(rec.size_bytes)}, licence {rec.license})
        </p>
      ) : (
        <p class="muted">
          {status.languages.length === 0 ? 'Pick the languages to see which model fits them.' : 'No verified model covers these languages yet.'}
        </p>
      )}

      {downloading && status.progress && (
        <div class="local-ai-progress">
          <progress
            aria-label="Model download"
            max={status.progress.bytes_total || 1}
            value={status.progress.bytes_done}
          />
          <span>
            {mb(status.progress.bytes_done)} of {mb(status.progress.bytes_total)}
          </span>
        </div>
      )}
      {status.error && (
        <p class="form-error" role="alert">
          {status.error.message}
        </p>
      )}

      <div class="toolbar flat wrap">
        {downloading ? (
          <button disabled={busy} onClick={() => act(() => api.post('/api/local-ai/download/cancel'), 'Download cancelled')}>
            Cancel download
          </button>
        ) : (
          <button
            class="primary"
            disabled={busy || !canDownload}
            title={canDownload ? undefined : status.state === 'installed' ? 'The model is installed.' : 'There is no model to download yet.'}
            onClick={() => act(() => api.post('/api/local-ai/download') as Promise<Status>)}
          >
            Download the model
          </button>
        )}
        {(status.installed || status.state === 'verify_failed' || status.state === 'error') && (
          <button class="danger" disabled={busy} onClick={() => act(() => api.del('/api/local-ai/model') as Promise<Status>, 'The local model was removed')}>
            Remove the model
          </button>
        )}
      </div>

      <fieldset class="local-ai-choice">
        <legend>Project reports summarise notes with</legend>
        <label class="check">
          <input
            type="radio"
            name="local-ai-choice"
            checked={choice === 'local_model'}
            disabled={busy}
            onChange={() => choose('local_model')}
          />
          The on-device model, when it is installed
        </label>
        <label class="check">
          <input
            type="radio"
            name="local-ai-choice"
            checked={choice === 'digest_only'}
            disabled={busy}
            onChange={() => choose('digest_only')}
          />
          The built-in summary only
        </label>
      </fieldset>
    </section>
  );
}

function StateLine({ status }: { status: Status }) {
  const text: Record<string, string> = {
    unavailable:
      'Unavailable: no verified model has been published for this version yet. Project reports use the built-in summary.',
    not_installed: 'No model is installed. Project reports use the built-in summary.',
    downloading: 'Downloading the model…',
    installed: 'The model is installed; project reports show its summary once it has read the notes.',
    verify_failed: 'The download did not pass its check and was discarded.',
    error: 'The download stopped.',
  };
  // An installed model summarises nothing while the runtime is missing.
  const line =
    status.state === 'installed' && !status.runtime_available
      ? 'The model is installed but cannot run here. Project reports use the built-in summary.'
      : text[status.state] ?? status.state;
  return (
    <div class="local-ai-state">
      <p>
        <strong>{line}</strong>
      </p>
      {!status.runtime_available && (
        <p class="muted">The on-device model runtime is not available on this installation, so no model can run here.</p>
      )}
    </div>
  );
}
