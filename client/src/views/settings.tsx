// Settings: the working week first, then every stored setting as text.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api/client';
import { showError, toast, useStore, write } from '../store';

type Settings = Record<string, unknown>;

const HIDDEN = new Set(['llm_ready', 'llm_provider_ready', 'jira_enabled']);
// Markers of one-shot repairs and the "<secret>_set" flags are the server's bookkeeping, not settings.
const bookkeeping = (k: string) => HIDDEN.has(k) || /_set$/.test(k) || /_v\d+$/.test(k);
// Secrets are never shown: the field says whether one is stored and takes a new one.
const isSecret = (k: string, s: Settings) => typeof s[`${k}_set`] === 'boolean';

export function SettingsView() {
  const version = useStore((s) => s.version);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [edits, setEdits] = useState<Record<string, string>>({});
  useEffect(() => {
    let live = true;
    api
      .get('/api/settings')
      .then((s) => live && setSettings(s as Settings))
      .catch((e) => live && showError(e));
    return () => {
      live = false;
    };
  }, [version]);
  if (!settings) return <div class="page">Loading…</div>;
  const weekends = settings.workdays_include_weekends === true || settings.workdays_include_weekends === 'true';
  const save = async (key: string, value: string) => {
    const ok = await write(() => api.put('/api/settings/{key}', { path: { key }, body: { value } }));
    if (ok !== undefined) {
      toast(`Saved ${key}`);
      const n = { ...edits };
      delete n[key];
      setEdits(n);
    }
  };
  const keys = Object.keys(settings)
    .filter((k) => !bookkeeping(k) && typeof settings[k] !== 'object')
    .sort();
  return (
    <div class="page narrow-page">
      <h2>Working week</h2>
      <label class="check big">
        <input
          type="checkbox"
          checked={weekends}
          onChange={(e) => save('workdays_include_weekends', e.currentTarget.checked ? 'true' : 'false')}
        />
        Saturdays and Sundays are workdays
      </label>
      <p class="muted">Dates are moved on workdays: this changes how the scheduler counts days from now on.</p>
      <h2>All settings</h2>
      <table class="data" aria-label="Settings">
        <tbody>
          {keys.map((k) => {
            const secret = isSecret(k, settings);
            const v = secret ? '' : String(settings[k] ?? '');
            const e = edits[k];
            return (
              <tr key={k}>
                <th class="mono">{k}</th>
                <td>
                  <input
                    aria-label={k}
                    type={secret ? 'password' : 'text'}
                    placeholder={secret ? (settings[`${k}_set`] ? 'stored — type to replace' : 'not set') : undefined}
                    value={e ?? v}
                    onInput={(ev) => setEdits({ ...edits, [k]: ev.currentTarget.value })}
                    onKeyDown={(ev) => ev.key === 'Enter' && e !== undefined && save(k, e)}
                  />
                </td>
                <td class="nowrap">
                  <button disabled={e === undefined || e === v} onClick={() => save(k, e!)}>
                    Save
                  </button>{' '}
                  <button
                    title="Back to the default"
                    onClick={() => write(() => api.del('/api/settings/{key}', { path: { key: k } }))}
                  >
                    Reset
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
