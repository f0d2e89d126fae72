// Settings → Assistant tools: every tool the assistant may call, by kind, with a switch, how often
// it was called, and the tools the operator keeps off shown as such (their switch is locked).
import { useState } from 'preact/hooks';
import { api, type Answer } from '../api/client';
import { toast, write } from '../store';
import { useLoad } from '../load';

type ToolList = Answer<'/api/chat/tools', 'get'>;
type Tool = ToolList['tools'][number];

const CATEGORIES: Array<{ key: string; title: string; hint: string }> = [
  { key: 'read', title: 'Reading the plan', hint: 'Lists, summaries and searches; they change nothing.' },
  { key: 'write', title: 'Changing the plan', hint: 'Creating and editing; bulk changes ask you first.' },
  { key: 'destructive', title: 'Deleting', hint: 'Always ask you before they delete anything.' },
];

// The model's description is long; the list shows its first sentence, the whole text on hover.
const firstSentence = (text: string) => {
  const m = /^(.+?[.!?])(\s+[A-Z]|$)/.exec(text);
  return m ? m[1] : text;
};

const times = (n: number) => (n === 1 ? '1 call' : `${n} calls`);

export function AssistantToolsSection() {
  const [version, setVersion] = useState(0);
  const list = useLoad(() => api.get('/api/chat/tools'), [version]);
  const data: ToolList | null = list.data;
  const [busy, setBusy] = useState(false);
  if (!data) return null;
  // The user's own switches: tools that are off and not kept off by the operator.
  const userOff = (tools: Tool[]) => tools.filter((t) => !t.enabled && !t.operator_disabled).map((t) => t.name);
  const toggle = async (tool: Tool, on: boolean) => {
    const next = data.tools.map((t) => (t.name === tool.name ? { ...t, enabled: on } : t));
    setBusy(true);
    const r = await write(() => api.put('/api/chat/tools', { body: { disabled: userOff(next) } }));
    setBusy(false);
    if (r === undefined) return;
    toast(`${tool.name} is ${on ? 'on' : 'off'} for the assistant from the next message.`);
    setVersion((v) => v + 1);
  };
  return (
    <section aria-labelledby="assistant-tools-title">
      <h2 id="assistant-tools-title">Assistant tools</h2>
      <p class="muted">The assistant reads and changes the plan only through these tools. A tool switched off is hidden from it from the next message on.</p>
      {CATEGORIES.map((c) => {
        const tools = data.tools.filter((t) => t.category === c.key);
        if (!tools.length) return null;
        return (
          <section key={c.key}>
            <h3>{c.title}</h3>
            <p class="muted">{c.hint}</p>
            <table class="data tool-table" aria-label={c.title}>
              <tbody>
                {tools.map((t) => (
                  <tr key={t.name} class={t.operator_disabled ? 'locked' : undefined}>
                    <td class="tool-switch">
                      <input
                        type="checkbox"
                        id={`tool-${t.name}`}
                        aria-label={t.name}
                        checked={t.enabled}
                        disabled={busy || t.operator_disabled}
                        onChange={(ev) => void toggle(t, ev.currentTarget.checked)}
                      />
                    </td>
                    <td>
                      <label for={`tool-${t.name}`} class="mono">
                        {t.name}
                      </label>
                      {t.operator_disabled && <span class="tool-locked"> switched off by the operator</span>}
                      <div class="muted small" title={t.description}>
                        {firstSentence(t.description)}
                      </div>
                    </td>
                    <td class="nowrap num tool-count" title="Calls counted so far">
                      {times(t.call_count)}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </section>
        );
      })}
    </section>
  );
}
