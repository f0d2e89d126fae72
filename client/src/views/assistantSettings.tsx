// Settings → Assistant: which language model the assistant talks to. The provider, its model
// (offered from the provider's own list), its key (never shown back), the reasoning effort and a
// connection test.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api/client';
import { errorText } from '../errors';
import { toast, write } from '../store';

type Settings = Record<string, unknown>;
type Provider = 'ollama' | 'anthropic' | 'openai' | 'openrouter';

interface ProviderInfo {
  name: string;
  modelKey: string;
  baseKey: string;
  keyKey: string | null;
}
const PROVIDERS: Record<Provider, ProviderInfo> = {
  ollama: { name: 'Ollama (runs on this computer)', modelKey: 'llm_model', baseKey: 'llm_base_url', keyKey: null },
  anthropic: { name: 'Anthropic', modelKey: 'anthropic_model', baseKey: 'anthropic_base_url', keyKey: 'anthropic_api_key' },
  openai: { name: 'OpenAI', modelKey: 'openai_model', baseKey: 'openai_base_url', keyKey: 'openai_api_key' },
  openrouter: { name: 'OpenRouter', modelKey: 'openrouter_model', baseKey: 'openrouter_base_url', keyKey: 'openrouter_api_key' },
};
const ORDER: Provider[] = ['ollama', 'anthropic', 'openai', 'openrouter'];
const EFFORT_LABEL: Record<string, string> = {
  '': 'Default (provider decides)',
  off: 'Off',
  low: 'Low',
  medium: 'Medium',
  high: 'High',
  xhigh: 'Extra high',
  max: 'Maximum',
};

const str = (v: unknown) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));

async function save(key: string, value: string, label: string) {
  const ok = await write(() => api.put('/api/settings/{key}', { path: { key }, body: { value } }));
  if (ok !== undefined) toast(`Saved: ${label}`);
  return ok !== undefined;
}

async function loadModels(p: Provider): Promise<{ models: string[]; note: string }> {
  if (p === 'ollama') {
    const r = await api.get('/api/settings/ollama-models');
    return { models: r.models, note: r.models.length ? '' : `Ollama at ${r.base_url} has no models yet.` };
  }
  const path = p === 'anthropic' ? '/api/settings/anthropic-models' : p === 'openai' ? '/api/settings/openai-models' : '/api/settings/openrouter-models';
  const r = (await api.get(path)) as { models: string[]; error?: string; fallback?: boolean };
  return { models: r.models, note: r.error ?? '' };
}

// A test that asks the provider for something small: Anthropic's own check, else its model list.
async function testConnection(p: Provider): Promise<{ ok: boolean; text: string }> {
  try {
    if (p === 'anthropic') {
      const r = (await api.get('/api/settings/anthropic-test')) as { ok: boolean; model?: string; error?: string };
      return r.ok ? { ok: true, text: `Connected (${r.model ?? 'model answered'}).` } : { ok: false, text: r.error ?? 'The test failed.' };
    }
    const r = await loadModels(p);
    if (r.note && p !== 'ollama') return { ok: false, text: r.note };
    return { ok: true, text: `Connected: ${r.models.length} model${r.models.length === 1 ? '' : 's'} offered.` };
  } catch (e) {
    return { ok: false, text: errorText(e) };
  }
}

function TextSetting(props: { label: string; k: string; value: string; secret?: boolean; stored?: boolean; list?: string }) {
  const [v, setV] = useState<string | null>(null);
  const shown = v ?? (props.secret ? '' : props.value);
  const commit = async () => {
    if (v === null || (!props.secret && v === props.value)) return;
    if (await save(props.k, v, props.label)) setV(null);
  };
  return (
    <div class="assistant-row">
      <label>
        <span>{props.label}</span>
        <input
          aria-label={props.label}
          type={props.secret ? 'password' : 'text'}
          autocomplete="off"
          list={props.list}
          value={shown}
          placeholder={props.secret ? (props.stored ? 'stored — type to replace' : 'not set') : undefined}
          onInput={(e) => setV(e.currentTarget.value)}
          onKeyDown={(e) => e.key === 'Enter' && void commit()}
        />
      </label>
      <button type="button" disabled={v === null || (!props.secret && v === props.value)} onClick={() => void commit()}>
        Save
      </button>
      {props.secret && props.stored && (
        <button type="button" title="Forget the stored key" onClick={() => void write(() => api.del('/api/settings/{key}', { path: { key: props.k } }))}>
          Remove
        </button>
      )}
    </div>
  );
}

export function AssistantSection(props: { settings: Settings }) {
  const s = props.settings;
  const stored = str(s.llm_provider).trim().toLowerCase() as Provider;
  const provider: Provider = ORDER.includes(stored) ? stored : 'ollama';
  const info = PROVIDERS[provider];
  const ready = (s.llm_provider_ready ?? {}) as Record<string, boolean>;
  const model = str(s[info.modelKey]);
  const effortKey = `llm_reasoning_effort_${provider}`;
  // `failed`: the provider did not answer the model list at all (a local Ollama that is not running).
  const [models, setModels] = useState<{ models: string[]; note: string; failed?: boolean } | null>(null);
  const [effort, setEffort] = useState<{ options: string[]; reason?: string | null; supported?: boolean | null } | null>(null);
  const [test, setTest] = useState<{ ok: boolean; text: string } | null>(null);
  const [testing, setTesting] = useState(false);
  const keyStored = info.keyKey ? s[`${info.keyKey}_set`] === true : false;

  useEffect(() => {
    setModels(null);
    setTest(null);
    let live = true;
    loadModels(provider)
      .then((m) => live && setModels(m))
      .catch((e) => live && setModels({ models: [], note: errorText(e), failed: true }));
    return () => {
      live = false;
    };
  }, [provider, keyStored, str(s[info.baseKey])]);

  useEffect(() => {
    let live = true;
    api
      .get('/api/settings/reasoning-effort', { query: { provider, model } })
      .then((r) => live && setEffort(r))
      .catch(() => live && setEffort(null));
    return () => {
      live = false;
    };
  }, [provider, model]);

  return (
    <section id="assistant-settings" aria-label="Assistant">
      <h2>Assistant</h2>
      <p class="muted">The language model the assistant uses. Keys are stored encrypted and never shown again.</p>
      <div class="assistant-row">
        <label>
          <span>Provider</span>
          <select aria-label="Provider" value={provider} onChange={(e) => void save('llm_provider', e.currentTarget.value, 'Provider')}>
            {ORDER.map((p) => (
              <option key={p} value={p}>
                {PROVIDERS[p].name}
                {ready[p] ? '' : ' — not set up'}
              </option>
            ))}
          </select>
        </label>
        {!ready[provider] ? (
          <span class="badge warn">Not set up</span>
        ) : models?.failed ? (
          <span class="badge warn" title={models.note}>
            Not reachable
          </span>
        ) : (
          <span class="badge">Ready</span>
        )}
      </div>
      {info.keyKey && <TextSetting key={`${provider}-key`} label="API key" k={info.keyKey} value="" secret stored={keyStored} />}
      <TextSetting key={`${provider}-model`} label="Model" k={info.modelKey} value={model} list="assistant-models" />
      <datalist id="assistant-models">
        {(models?.models ?? []).map((m) => (
          <option key={m} value={m} />
        ))}
      </datalist>
      {models && (
        <p class="muted assistant-note">
          {models.note} {models.models.length ? `${models.models.length} model${models.models.length === 1 ? '' : 's'} to pick from in the Model field.` : ''}
        </p>
      )}
      <TextSetting key={`${provider}-base`} label="Server address" k={info.baseKey} value={str(s[info.baseKey])} />
      <div class="assistant-row">
        <label>
          <span>Reasoning effort</span>
          <select aria-label="Reasoning effort" value={str(s[effortKey])} onChange={(e) => void save(effortKey, e.currentTarget.value, 'Reasoning effort')}>
            {[...new Set(['', ...(effort?.options ?? []), str(s[effortKey])])].map((o) => (
              <option key={o} value={o}>
                {EFFORT_LABEL[o] ?? o}
              </option>
            ))}
          </select>
        </label>
        {effort?.supported === false && <small class="muted">{effort.reason}</small>}
      </div>
      <div class="assistant-row">
        <button
          type="button"
          disabled={testing}
          onClick={async () => {
            setTesting(true);
            setTest(await testConnection(provider));
            setTesting(false);
          }}
        >
          {testing ? 'Testing…' : 'Test connection'}
        </button>
        {test && (
          <span class={test.ok ? 'assistant-ok' : 'warning'} role="status">
            {test.text}
          </span>
        )}
      </div>
    </section>
  );
}
