// Settings: the working week first, then holidays, backups and the assistant's tools, the version
// and the diagnostics, then every stored setting as text.
import { useState } from 'preact/hooks';
import { api, type Answer } from '../api/client';
import { showError, toast, useStore, write } from '../store';
import { BackupsSection } from './backups';
import { useLoad } from '../load';
import { setDateFormat } from '../dates';
import { WorkweekSection } from './workweek';
import { HolidaysSection } from './holidays';
import { Markdown } from '../markdown';
import { AssistantToolsSection } from './assistantTools';
import { AssistantSection } from './assistantSettings';
import { DiagnosticsSection } from './diagnostics';
import { LocalAiSection } from './localAi';

type Settings = Record<string, unknown>;

const HIDDEN = new Set(['llm_ready', 'llm_provider_ready', 'jira_enabled', 'whats_new_seen_version', 'onboarding_state', 'chat_tool_settings_seeded']);
// Markers of one-shot repairs, the "<secret>_set" flags and the application's own state are the
// server's bookkeeping, not settings; backups, holidays and the working week have sections above.
const bookkeeping = (k: string) =>
  HIDDEN.has(k) ||
  /_set$/.test(k) ||
  /_v\d+$/.test(k) ||
  k.startsWith('_') ||
  k.startsWith('chat_tool_disabled.') ||
  k.startsWith('backup_') ||
  k.startsWith('holiday_') ||
  k === 'workdays_include_weekends';

// The settings in groups, each under a name a user recognises; the key shows small beside it.
const GROUPS: Array<{ title: string; match: (k: string) => boolean }> = [
  { title: 'Display', match: (k) => k === 'date_format' || k === 'number_format' || k === 'currency' },
  { title: 'Costs and capacity', match: (k) => k === 'price_per_pd' || k === 'max_pd_per_year' },
  { title: 'New rows', match: (k) => k.startsWith('default_') },
  { title: 'Audit log', match: (k) => k.startsWith('audit_log_') },
  { title: 'Assistant', match: (k) => /^(llm_|anthropic_|openai_|openrouter_|chat_)/.test(k) },
  { title: 'Other', match: () => true },
];
const LABELS: Record<string, string> = {
  date_format: 'Date format',
  number_format: 'Number format',
  currency: 'Currency',
  price_per_pd: 'Price of a person-day',
  max_pd_per_year: 'Person-days per person and year',
  default_employee_id: 'Person preselected for new assignments',
  default_project_months: 'Length of a new project (months)',
  default_workdays_epic: 'Length of a new epic (workdays)',
  default_workdays_story: 'Length of a new story (workdays)',
  default_workdays_task: 'Length of a new task (workdays)',
  default_workdays_bug: 'Length of a new bug (workdays)',
  default_workdays_subtask: 'Length of a new sub-task (workdays)',
  audit_log_retention_days: 'Keep audit entries (days)',
  audit_log_retention_max_rows: 'Keep audit entries (at most)',
  update_check_enabled: 'Check for updates',
  dev_jira_enabled: 'Jira import (development)',
};
const CHOICES: Record<string, string[]> = {
  date_format: ['YYYY-MM-DD', 'DD.MM.YYYY', 'DD/MM/YYYY', 'MM/DD/YYYY'],
  number_format: ['1,234.56', '1.234,56', '1234.56'],
};
const labelOf = (k: string) => LABELS[k] ?? k.replace(/_/g, ' ').replace(/^./, (c) => c.toUpperCase());
// Secrets are never shown: the field says whether one is stored and takes a new one.
const isSecret = (k: string, s: Settings) => typeof s[`${k}_set`] === 'boolean';

export function SettingsView() {
  const version = useStore((s) => s.version);
  const [edits, setEdits] = useState<Record<string, string>>({});
  const settings = useLoad(() => api.get('/api/settings') as Promise<Settings>, [version]).data;
  if (!settings) return <div class="page">Loading…</div>;
  const save = async (key: string, value: string) => {
    const ok = await write(() => api.put('/api/settings/{key}', { path: { key }, body: { value } }));
    if (ok !== undefined) {
      if (key === 'date_format') setDateFormat(value);
      toast(`Saved: ${labelOf(key)}`);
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
      <WorkweekSection value={settings.workdays_include_weekends} />
      <HolidaysSection country={settings.holiday_country} subdivision={settings.holiday_subdivision} onSave={save} />
      <BackupsSection />
      <AssistantSection settings={settings} />
      <AssistantToolsSection />
      <LocalAiSection />
      <AboutSection />
      <DiagnosticsSection />
      <h2>All settings</h2>
      {GROUPS.map((g, gi) => {
        const mine = keys.filter((k) => GROUPS.findIndex((x) => x.match(k)) === gi);
        if (!mine.length) return null;
        return (
          <section key={g.title}>
            <h3>{g.title}</h3>
            <table class="data settings-table" aria-label={g.title}>
              <tbody>
                {mine.map((k) => {
                  const secret = isSecret(k, settings);
                  const v = secret ? '' : String(settings[k] ?? '');
                  const e = edits[k];
                  const choices = CHOICES[k];
                  return (
                    <tr key={k}>
                      <th>
                        {labelOf(k)} <small class="mono muted">{k}</small>
                      </th>
                      <td>
                        {choices ? (
                          <select aria-label={labelOf(k)} value={e ?? v} onChange={(ev) => void save(k, ev.currentTarget.value)}>
                            {[...new Set([v, ...choices])].filter(Boolean).map((c) => (
                              <option key={c} value={c}>
                                {c}
                              </option>
                            ))}
                          </select>
                        ) : (
                          <input
                            aria-label={labelOf(k)}
                            type={secret ? 'password' : 'text'}
                            placeholder={secret ? (settings[`${k}_set`] ? 'stored — type to replace' : 'not set') : undefined}
                            value={e ?? v}
                            onInput={(ev) => setEdits({ ...edits, [k]: ev.currentTarget.value })}
                            onKeyDown={(ev) => ev.key === 'Enter' && e !== undefined && save(k, e)}
                          />
                        )}
                      </td>
                      <td class="nowrap">
                        {!choices && (
                          <button disabled={e === undefined || e === v} onClick={() => save(k, e!)}>
                            Save
                          </button>
                        )}{' '}
                        <button
                          title="Back to the default"
                          onClick={async () => {
                            if ((await write(() => api.del('/api/settings/{key}', { path: { key: k } }))) !== undefined && k === 'date_format') setDateFormat('YYYY-MM-DD');
                          }}
                        >
                          Reset
                        </button>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </section>
        );
      })}
    </div>
  );
}

type WhatsNew = Answer<'/api/whats-new', 'get'>;
type UpdateCheck = Answer<'/api/updates/check', 'get'>;

function AboutSection() {
  const notes: WhatsNew | null = useLoad(() => api.get('/api/whats-new'), [], { quiet: true }).data;
  const [update, setUpdate] = useState<UpdateCheck | null>(null);
  const check = async () => {
    try {
      setUpdate(await api.get('/api/updates/check', { query: { force: true } }));
    } catch (e) {
      showError(e);
    }
  };
  const updateText = (u: UpdateCheck) =>
    u.state === 'update_available'
      ? `Version ${u.latest ?? ''} is available.`
      : u.state === 'up_to_date'
        ? 'Quorvin is up to date.'
        : u.state === 'disabled'
          ? 'Update checks are switched off.'
          : `No update information (${u.reason ?? u.state}).`;
  return (
    <section>
      <h2>About this version</h2>
      <p>
        Quorvin {notes?.version ?? ''} <button onClick={check}>Check for updates</button>{' '}
        {update && <span class="muted">{updateText(update)}</span>}
      </p>
      {notes?.notes_markdown ? <Markdown class="whats-new" text={notes.notes_markdown} breaks={false} /> : <p class="muted">No release notes for this version.</p>}
    </section>
  );
}
