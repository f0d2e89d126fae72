// "Import a plan…": a plan file (this app's JSON export, or MS Project XML from any tool that
// writes it) read by the server and previewed — counts, what changes on the way in, links whose
// dates the scheduler will move — then imported into a new scenario, which opens on its Gantt.
import { useState } from 'preact/hooks';
import { api } from '../api/client';
import { errorText } from '../errors';
import { bump, loadScenarios, toast } from '../store';
import { Field, FormDialog } from '../ui';

type Preview = Awaited<ReturnType<typeof previewPlan>>;

function previewPlan(file_name: string, content: string) {
  return api.post('/api/plan-import/preview', { body: { file_name, content } });
}

const FIELDS = ['file', 'name'] as const;

const COUNT_LABELS: [keyof Preview['counts'], string, string][] = [
  ['projects', 'project', 'projects'],
  ['epics', 'epic', 'epics'],
  ['tasks', 'task', 'tasks'],
  ['milestones', 'milestone among them', 'milestones among them'],
  ['links', 'link', 'links'],
  ['employees', 'person', 'people'],
  ['assignments', 'assignment', 'assignments'],
  ['absences', 'absence', 'absences'],
];

export function PlanImportDialog(props: { onClose: () => void }) {
  const [file, setFile] = useState<{ name: string; text: string } | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [reading, setReading] = useState(false);
  const [name, setName] = useState('');

  const pick = async (f: File | undefined) => {
    setPreview(null);
    setProblem(null);
    setFile(null);
    if (!f) return;
    setReading(true);
    try {
      const text = await f.text();
      const p = await previewPlan(f.name, text);
      setFile({ name: f.name, text });
      setPreview(p);
      // The server offers a name no scenario has yet.
      setName(p.name);
    } catch (e) {
      setProblem(errorText(e));
    } finally {
      setReading(false);
    }
  };

  const submit = async () => {
    if (!file || !preview) throw new Error('Choose a plan file first.');
    const r = await api.post('/api/plan-import', { body: { file_name: file.name, content: file.text, name: name.trim() || undefined } });
    await loadScenarios(r.scenario.id);
    bump();
    location.hash = '#/gantt';
    toast(`Imported “${file.name}” as “${r.scenario.name}”`);
    props.onClose();
  };

  return (
    <FormDialog title="Import a plan" onClose={props.onClose} onSubmit={submit} submit="Import" fields={FIELDS} wide>
      <Field label="Plan file" name="file" hint="This app's JSON export, or an MS Project XML file (.xml) from any tool that writes it.">
        <input name="file" type="file" accept=".xml,.json,application/xml,application/json" onChange={(e) => pick(e.currentTarget.files?.[0])} />
      </Field>
      {reading && <p class="muted">Reading the file…</p>}
      {problem && (
        <p class="form-error" role="alert">
          {problem}
        </p>
      )}
      {preview && (
        <>
          <Field label="New scenario" name="name">
            <input name="name" value={name} onInput={(e) => setName(e.currentTarget.value)} />
          </Field>
          <section class="plan-import-preview span2" aria-label="Import preview">
            <h3>{preview.format === 'msproject' ? 'MS Project file' : 'Plan export'}</h3>
            <ul class="plan-import-counts">
              {COUNT_LABELS.map(([key, one, many]) => (
                <li key={key}>
                  <strong>{preview.counts[key]}</strong> {preview.counts[key] === 1 ? one : many}
                </li>
              ))}
            </ul>
            {preview.warnings.length > 0 && (
              <>
                <h4>Changed on the way in</h4>
                <ul class="plan-import-warnings">
                  {preview.warnings.map((w) => (
                    <li key={w}>{w}</li>
                  ))}
                </ul>
              </>
            )}
            {preview.violations.length > 0 && (
              <>
                <h4>Dates the links do not allow ({preview.violations.length}): the scheduler moves these tasks</h4>
                <ul class="plan-import-violations">
                  {preview.violations.slice(0, 50).map((v) => (
                    <li key={v}>{v}</li>
                  ))}
                </ul>
              </>
            )}
          </section>
        </>
      )}
    </FormDialog>
  );
}
