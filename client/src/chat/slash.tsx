// Slash commands typed in the chat box: answered by the server's command route, never by the
// model, shown as a bubble and kept in the conversation through the persistence route (the typed
// command and its result both behind the slash sentinel, which keeps them out of the model's
// history and of the conversation as it is reopened).
import { api } from '../api/client';
import { useLoad } from '../load';
import { HealthTiles, ReportBody, type SlashResult } from '../views/statusReport';
import type { MentionRef } from './api';

const SENTINEL = '\u0000slash\u0000';

// "/status", "/status @Apollo" or "/status Apollo"; other text is a message for the model.
export function isSlashCommand(text: string): boolean {
  return /^\/status(\s|$)/.test(text.trim());
}

// Runs the command, stores the typed text and its result in the session, and answers the result.
// A storage failure leaves the answer shown; it is only not kept.
export async function runSlashCommand(text: string, mentions: MentionRef[], scenarioId: number, sessionId: string): Promise<SlashResult> {
  const rest = text.trim().replace(/^\/status/, '').trim();
  const project = mentions.find((m) => m.type === 'project');
  const args: Record<string, unknown> = project ? { project_id: project.id } : rest ? { project_name: rest.replace(/^@/, '') } : {};
  const answer = (await api.post('/api/chat/slash-commands/{name}', {
    path: { name: 'status' },
    body: { scenario_id: scenarioId, args },
  })) as unknown as SlashResult;
  const store = (role: 'user' | 'assistant', content: string) =>
    api.post('/api/chat/message', { body: { session_id: sessionId, scenario_id: scenarioId, role, content } });
  await store('user', SENTINEL + text.trim());
  await store('assistant', SENTINEL + JSON.stringify(answer));
  return answer;
}

function useCurrency(): string {
  const settings = useLoad(() => api.get('/api/settings'), [], { quiet: true }).data as Record<string, unknown> | null;
  const c = settings?.currency;
  return typeof c === 'string' && c.trim() ? c.trim() : '€';
}

// The scenario's tiles, or one project's figures and status report.
export function SlashBubble(props: { result: SlashResult }) {
  const currency = useCurrency();
  const r = props.result;
  return (
    <div class="chat-slash" data-scope={r.meta.scope ?? 'error'}>
      {r.meta.error || r.meta.scope === 'project' ? <ReportBody result={r} currency={currency} /> : <HealthTiles briefing={r} />}
    </div>
  );
}
