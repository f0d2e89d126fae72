// Project notes: meetings, risks, decisions; newest first, filtered by project and category.
import { useState } from 'preact/hooks';
import { api, ApiError, type Answer } from '../api/client';
import { bump, useStore, write } from '../store';
import { Dialog, Field, FormActions, FormError, fmtMoney, numOrNull } from '../ui';
import { fmtDate, fmtDay, todayDay } from '../dates';
import { useLoad } from '../load';
import { Markdown } from '../markdown';
import { mentionsForBody, MentionTextarea, useMentionCandidates, type Mention } from './mentionInput';

type Note = Answer<'/api/notes/', 'get'>[number];
type Project = Answer<'/api/projects', 'get'>[number];

const CATEGORIES = ['general', 'meeting', 'risk', 'decision'];
const isActiveRisk = (n: Note) => n.category === 'risk' && (n.risk_state === 'active' || n.risk_state === null || n.risk_state === undefined);

export function NotesView(props: { scenarioId: number }) {
  const version = useStore((s) => s.version);
  const [filter, setFilter] = useState({ project: 0, category: '' });
  const [editing, setEditing] = useState<Note | 'new' | null>(null);

  const { data } = useLoad(
    () => Promise.all([api.get('/api/notes/', { query: { scenario_id: props.scenarioId } }), api.get('/api/projects', { query: { scenario_id: props.scenarioId } })]),
    [props.scenarioId, version],
  );
  const notes: Note[] | null = data ? data[0] : null;
  const projects: Project[] = data ? data[1] : [];

  const projectName = new Map(projects.map((p) => [p.id, p.name]));
  const shown = (notes ?? []).filter((n) => (!filter.project || n.project_id === filter.project) && (!filter.category || n.category === filter.category));
  return (
    <div class="page">
      <div class="toolbar flat wrap">
        <h2>Notes</h2>
        <span class="grow" />
        <select aria-label="Project filter" value={filter.project} onChange={(e) => setFilter({ ...filter, project: Number(e.currentTarget.value) })}>
          <option value={0}>All projects</option>
          {projects.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
        <select aria-label="Category filter" value={filter.category} onChange={(e) => setFilter({ ...filter, category: e.currentTarget.value })}>
          <option value="">All categories</option>
          {CATEGORIES.map((c) => (
            <option key={c} value={c}>
              {c}
            </option>
          ))}
        </select>
        <button class="primary" disabled={!projects.length} onClick={() => setEditing('new')}>
          + Note
        </button>
      </div>
      {notes && shown.length === 0 && <p class="muted">No notes yet. Keep meeting minutes, decisions and risks beside the plan.</p>}
      <div class="notes">
        {shown.map((n) => (
          <article key={n.id} class={`note ${n.category}${isActiveRisk(n) ? ' active-risk' : ''}`} onClick={() => setEditing(n)}>
            <header>
              <span class="chip">{n.category}</span>
              {isActiveRisk(n) && <span class="chip risk">active risk</span>}
              <strong>{n.title || '(untitled)'}</strong>
              <span class="grow" />
              <small class="muted">
                {projectName.get(n.project_id) ?? ''} · {fmtDate(n.note_date)}
              </small>
            </header>
            {n.body_markdown && <Markdown class="note-body" text={n.body_markdown} mentions={n.mentions} />}
            {n.attachments.length > 0 && (
              <ul class="plain">
                {n.attachments.map((a) => (
                  <li key={a.id}>
                    <a
                      href={`/api/projects/${n.project_id}/notes/${n.id}/attachments/${a.id}`}
                      onClick={(e) => e.stopPropagation()}
                      download={a.filename}
                    >
                      📎 {a.filename}
                    </a>{' '}
                    <small class="muted">{Math.ceil(a.byte_size / 1024)} KB</small>
                  </li>
                ))}
              </ul>
            )}
          </article>
        ))}
      </div>
      {editing && <NoteDialog scenarioId={props.scenarioId} note={editing === 'new' ? undefined : editing} projects={projects} defaultProject={filter.project || projects[0]?.id} onClose={() => setEditing(null)} />}
    </div>
  );
}

function NoteDialog(props: { scenarioId: number; note?: Note; projects: Project[]; defaultProject?: number; onClose: () => void }) {
  const n = props.note;
  const [f, setF] = useState({
    project_id: n?.project_id ?? props.defaultProject ?? 0,
    title: n?.title ?? '',
    category: n?.category ?? 'general',
    note_date: n?.note_date ?? fmtDay(todayDay()),
    body_markdown: n?.body_markdown ?? '',
    risk_state: n?.risk_state ?? 'active',
    impact_date: n?.impact_date ?? '',
    estimated_cost: n?.estimated_cost === null || n?.estimated_cost === undefined ? '' : String(n.estimated_cost),
  });
  const [files, setFiles] = useState<FileList | null>(null);
  const candidates = useMentionCandidates(props.scenarioId);
  const [picked, setPicked] = useState<Mention[]>(() => (n?.mentions ?? []).map((m) => ({ type: m.type, id: m.id, text: m.text })));
  const [err, setErr] = useState<string | null>(null);
  const set = (k: keyof typeof f) => (e: Event) => setF({ ...f, [k]: (e.currentTarget as HTMLInputElement).value });
  const save = async (e: Event) => {
    e.preventDefault();
    const risk = f.category === 'risk';
    const body = {
      title: f.title,
      category: f.category,
      note_date: f.note_date || null,
      body_markdown: f.body_markdown || null,
      mentions: mentionsForBody(f.body_markdown, picked, candidates),
      risk_state: risk ? f.risk_state : null,
      impact_date: risk && f.impact_date ? f.impact_date : null,
      estimated_cost: risk ? numOrNull(f.estimated_cost) : null,
    };
    try {
      if (files && files.length) {
        // Files go as a multipart form: the note's fields as one JSON part, then each file.
        const form = new FormData();
        form.set('payload', JSON.stringify(n ? { ...body, keep_attachment_ids: n.attachments.map((a) => a.id) } : body));
        for (const file of Array.from(files)) form.append('files', file);
        const url = n ? `/api/notes/${n.id}/with-files` : `/api/projects/${f.project_id}/notes/with-files`;
        const res = await fetch(url, { method: n ? 'PUT' : 'POST', body: form });
        if (!res.ok) {
          const b = await res.json().catch(() => null);
          const d = b && typeof b.detail === 'string' ? b.detail : b?.detail?.message ?? `The server answered ${res.status}`;
          throw new Error(d);
        }
      } else if (n) await api.put('/api/notes/{nid}', { path: { nid: n.id }, body });
      else await api.post('/api/projects/{pid}/notes', { path: { pid: Number(f.project_id) }, body });
      bump();
      props.onClose();
    } catch (x) {
      setErr(x instanceof ApiError || x instanceof Error ? x.message : String(x));
    }
  };
  const remove = async () => {
    if (!n || !confirm(`Delete the note “${n.title}” and its attachments?`)) return;
    const ok = await write(() => api.del('/api/notes/{nid}', { path: { nid: n.id } }));
    if (ok !== undefined) props.onClose();
  };
  return (
    <Dialog title={n ? 'Edit note' : 'New note'} onClose={props.onClose} wide>
      <form class="grid-form" onSubmit={save}>
        <Field label="Title">
          <input name="title" value={f.title} onInput={set('title')} />
        </Field>
        <Field label="Project">
          <select name="project_id" value={f.project_id} disabled={!!n} onChange={set('project_id')}>
            {props.projects.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Category">
          <select name="category" value={f.category} onChange={set('category')}>
            {CATEGORIES.map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Date">
          <input name="note_date" type="date" value={f.note_date} onInput={set('note_date')} />
        </Field>
        {f.category === 'risk' && (
          <>
            <Field label="Risk state">
              <select name="risk_state" value={f.risk_state} onChange={set('risk_state')}>
                <option value="active">active</option>
                <option value="inactive">inactive</option>
              </select>
            </Field>
            <Field label="Impact date">
              <input name="impact_date" type="date" value={f.impact_date} onInput={set('impact_date')} />
            </Field>
            <Field label="Estimated cost" hint={f.estimated_cost ? fmtMoney(Number(f.estimated_cost)) : undefined}>
              <input name="estimated_cost" inputMode="decimal" value={f.estimated_cost} onInput={set('estimated_cost')} />
            </Field>
          </>
        )}
        <div class="span2">
          <MentionTextarea
            label="Text (Markdown)"
            name="body_markdown"
            value={f.body_markdown}
            candidates={candidates}
            onInput={(text) => setF((old) => ({ ...old, body_markdown: text }))}
            onPick={(m) => setPicked((old) => [...old, m])}
          />
          <Field label="Attach files">
            <input type="file" multiple onChange={(e) => setFiles(e.currentTarget.files)} />
          </Field>
          <FormError text={err} />
        </div>
        <FormActions onDelete={n ? remove : undefined} onCancel={props.onClose} submit={n ? 'Save' : 'Add note'} />
      </form>
    </Dialog>
  );
}
