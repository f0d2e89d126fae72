// Importing into the current scenario: a CSV table parsed here in the browser and mapped column by
// column onto the plan's fields (with saved maps and the local model's suggestion), or an
// allocations workbook read by the server. Both end as one step of the Undo button.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { api, ApiError, type Answer } from '../api/client';
import { bump, getState, refreshUndo, toast } from '../store';
import { Dialog, Field, FormError } from '../ui';

type TargetField = Answer<'/api/csv-import/target-fields', 'get'>[number];
type SavedMap = Answer<'/api/csv-import/mappings', 'get'>[number];
type ApplyAnswer = Answer<'/api/csv-import/{scenario_id}/apply', 'post'>;
type Row = Record<string, string>;
type ColumnMap = Record<string, string>;

export interface ParsedCsv {
  headers: string[];
  rows: Row[];
  delimiter: string;
  encoding: string;
}

// The file's text: UTF-8 when it decodes as such (a byte-order mark dropped), else Windows-1252,
// the encoding spreadsheet programs write when they do not write UTF-8.
export async function decodeFile(file: Blob): Promise<{ text: string; encoding: string }> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  try {
    return { text: new TextDecoder('utf-8', { fatal: true, ignoreBOM: false }).decode(bytes), encoding: 'UTF-8' };
  } catch {
    return { text: new TextDecoder('windows-1252').decode(bytes), encoding: 'Windows-1252' };
  }
}

// Parses with Papa Parse, loaded only when a file is picked. Headers are trimmed; rows that are
// wholly empty are left out; every cell stays text.
export async function parseCsv(file: Blob): Promise<ParsedCsv> {
  const [{ default: Papa }, decoded] = await Promise.all([import('papaparse'), decodeFile(file)]);
  const result = Papa.parse<Row>(decoded.text.replace(/^\ufeff/, ''), {
    header: true,
    skipEmptyLines: 'greedy',
    dynamicTyping: false,
    transformHeader: (h) => h.trim(),
  });
  const fatal = result.errors.find((e) => e.type === 'Quotes');
  if (fatal) throw new Error(`The file could not be read: ${fatal.message} (row ${(fatal.row ?? 0) + 1})`);
  // Empty trailing columns (no name, or the parser's "_1" for a repeated empty name) with no
  // value anywhere are left out.
  const unnamed = (h: string) => h === '' || /^_\d+$/.test(h);
  const headers = (result.meta.fields ?? []).filter(
    (h) => !unnamed(h) || result.data.some((r) => (r[h] ?? '').trim() !== ''),
  );
  return { headers, rows: result.data, delimiter: result.meta.delimiter, encoding: decoded.encoding };
}

const errorText = (e: unknown) => (e instanceof ApiError || e instanceof Error ? e.message : String(e));

// A first guess: a header named like a field's id or label maps onto it.
function guess(headers: string[], fields: TargetField[]): ColumnMap {
  const out: ColumnMap = {};
  const norm = (s: string) => s.toLowerCase().replace(/[^a-z0-9]+/g, '');
  for (const h of headers) {
    const f = fields.find((x) => norm(x.id) === norm(h) || norm(x.label) === norm(h));
    out[h] = f ? f.id : '';
  }
  return out;
}

function CsvImport(props: { scenarioId: number; scenarioName: string; onDone: () => void }) {
  const [fields, setFields] = useState<TargetField[]>([]);
  const [saved, setSaved] = useState<SavedMap[]>([]);
  const [llmOk, setLlmOk] = useState(false);
  const [parsed, setParsed] = useState<ParsedCsv | null>(null);
  const [fileName, setFileName] = useState('');
  const [map, setMap] = useState<ColumnMap>({});
  const [summary, setSummary] = useState<ApplyAnswer | null>(null);
  const [result, setResult] = useState<ApplyAnswer | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [err, setErr] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [mapName, setMapName] = useState('');

  const loadSaved = () => api.get('/api/csv-import/mappings').then(setSaved).catch((e) => setErr(errorText(e)));
  useEffect(() => {
    api.get('/api/csv-import/target-fields').then(setFields).catch((e) => setErr(errorText(e)));
    void loadSaved();
    api
      .get('/api/csv-import/llm-status')
      .then((s) => setLlmOk(Boolean(s.ok)))
      .catch(() => setLlmOk(false));
  }, []);

  const groups = useMemo(() => {
    const out: Record<string, TargetField[]> = {};
    for (const f of fields) (out[f.group] ??= []).push(f);
    return out;
  }, [fields]);

  const pick = async (file: File | undefined) => {
    setErr(null);
    setSummary(null);
    setResult(null);
    setNote(null);
    if (!file) return;
    setBusy('Reading the file…');
    try {
      const p = await parseCsv(file);
      if (p.headers.length === 0) throw new Error('The file has no header row.');
      setParsed(p);
      setFileName(file.name);
      setMap(guess(p.headers, fields));
    } catch (e) {
      setParsed(null);
      setErr(errorText(e));
    } finally {
      setBusy(null);
    }
  };

  // The map first: the server builds the rows one by one as they arrive.
  const body = (dryRun: boolean) => ({ column_map: map, dry_run: dryRun, rows: parsed?.rows ?? [] });

  const check = async () => {
    setErr(null);
    setBusy('Checking…');
    try {
      setSummary(await api.post('/api/csv-import/{scenario_id}/apply', { path: { scenario_id: props.scenarioId }, body: body(true) }));
    } catch (e) {
      setErr(errorText(e));
    } finally {
      setBusy(null);
    }
  };

  const run = async () => {
    setErr(null);
    setBusy(`Importing ${parsed?.rows.length ?? 0} rows…`);
    try {
      const r = await api.post('/api/csv-import/{scenario_id}/apply', { path: { scenario_id: props.scenarioId }, body: body(false) });
      setResult(r);
      toast(`Imported ${fileName} into “${props.scenarioName}”`);
      bump();
    } catch (e) {
      setErr(errorText(e));
    } finally {
      setBusy(null);
    }
  };

  const suggest = async () => {
    if (!parsed) return;
    setErr(null);
    setNote(null);
    setBusy('Asking the local model…');
    try {
      const s = await api.post('/api/csv-import/suggest-mapping', {
        body: { headers: parsed.headers, sample_rows: parsed.rows.slice(0, 5) },
      });
      const suggested = (s.column_map ?? {}) as ColumnMap;
      setMap({ ...map, ...suggested });
      setNote(s.notes ?? `Suggested by ${s.model}: ${Object.keys(suggested).length} column(s).`);
    } catch (e) {
      setErr(errorText(e));
    } finally {
      setBusy(null);
    }
  };

  const loadMap = (id: string) => {
    const m = saved.find((x) => String(x.id) === id);
    if (!m || !parsed) return;
    const stored = (m.column_map ?? {}) as ColumnMap;
    const next: ColumnMap = { ...map };
    let used = 0;
    for (const h of parsed.headers)
      if (h in stored) {
        next[h] = stored[h];
        used++;
      }
    setMap(next);
    setSummary(null);
    setNote(`Loaded “${m.name}”: ${used} of ${parsed.headers.length} column(s) matched.`);
  };

  const saveMap = async () => {
    const name = mapName.trim();
    if (!name) return;
    setErr(null);
    try {
      const existing = saved.find((m) => m.name === name);
      if (existing) await api.put('/api/csv-import/mappings/{mid}', { path: { mid: existing.id }, body: { column_map: map } });
      else await api.post('/api/csv-import/mappings', { body: { name, column_map: map } });
      await loadSaved();
      setNote(`Saved the map as “${name}”.`);
    } catch (e) {
      setErr(errorText(e));
    }
  };

  if (result) {
    const c = result.counts;
    return (
      <div class="import-result" aria-label="Import result">
        <p>
          <strong>Imported.</strong> {c.projects} project(s), {c.epics} epic(s), {c.tasks} task(s), {c.employees}{' '}
          people, {c.labels} label(s) and {c.allocations} allocation row(s) over {c.months} month(s).
        </p>
        {result.skipped_count > 0 && <SkippedList answer={result} />}
        <p class="muted">
          {result.undoable ? 'Undo takes the scenario back to what it held before.' : 'This import is too large to undo.'}
        </p>
        <div class="actions">
          <button class="primary" onClick={props.onDone}>
            Done
          </button>
        </div>
      </div>
    );
  }

  const mapped = Object.values(map).filter((v) => v).length;
  return (
    <div>
      <Field label="CSV file" hint="Delimiter and encoding are detected; the first row holds the column names.">
        <input type="file" name="csv" accept=".csv,.txt,text/csv" onChange={(e) => pick(e.currentTarget.files?.[0])} />
      </Field>
      {parsed && (
        <>
          <p class="muted">
            {parsed.rows.length} row(s), {parsed.headers.length} column(s) · delimiter “{parsed.delimiter === '\t' ? 'tab' : parsed.delimiter}” ·{' '}
            {parsed.encoding}
          </p>
          <div class="import-preview">
            <table class="data" aria-label="First rows">
              <thead>
                <tr>
                  {parsed.headers.map((h) => (
                    <th key={h}>{h || '(no name)'}</th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {parsed.rows.slice(0, 5).map((r, i) => (
                  <tr key={i}>
                    {parsed.headers.map((h) => (
                      <td key={h}>{r[h]}</td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          <div class="toolbar flat wrap">
            <select aria-label="Load a saved map" value="" onChange={(e) => loadMap(e.currentTarget.value)}>
              <option value="">Load a saved map…</option>
              {saved.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.name}
                </option>
              ))}
            </select>
            {llmOk && (
              <button type="button" onClick={suggest} disabled={busy !== null}>
                Suggest
              </button>
            )}
            <input aria-label="Map name" placeholder="Name of this map" value={mapName} onInput={(e) => setMapName(e.currentTarget.value)} />
            <button type="button" onClick={saveMap} disabled={!mapName.trim()}>
              Save map
            </button>
          </div>
          <table class="data column-map" aria-label="Column map">
            <thead>
              <tr>
                <th>Column</th>
                <th>Imported as</th>
              </tr>
            </thead>
            <tbody>
              {parsed.headers.map((h) => (
                <tr key={h}>
                  <td>{h || '(no name)'}</td>
                  <td>
                    <select
                      aria-label={`Field for ${h || 'the unnamed column'}`}
                      value={map[h] ?? ''}
                      onChange={(e) => {
                        setMap({ ...map, [h]: e.currentTarget.value });
                        setSummary(null);
                      }}
                    >
                      <option value="">— not imported —</option>
                      {Object.entries(groups).map(([g, list]) => (
                        <optgroup key={g} label={g}>
                          {list.map((f) => (
                            <option key={f.id} value={f.id}>
                              {f.label}
                            </option>
                          ))}
                        </optgroup>
                      ))}
                    </select>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          {summary && (
            <div class="import-summary" aria-label="Dry run">
              <p>
                Will create {summary.counts.projects} project(s), {summary.counts.epics} epic(s), {summary.counts.tasks}{' '}
                task(s), {summary.counts.employees} people and allocations over {summary.counts.months} month(s).
                Everything “{props.scenarioName}” holds now is replaced.
              </p>
              {summary.skipped_count > 0 && <SkippedList answer={summary} />}
            </div>
          )}
        </>
      )}
      {note && <p class="hint">{note}</p>}
      <FormError text={err} />
      {busy && (
        <p class="import-progress" role="status">
          <span class="spinner" /> {busy}
        </p>
      )}
      <div class="actions">
        <button type="button" onClick={props.onDone}>
          Cancel
        </button>
        <button type="button" onClick={check} disabled={!parsed || mapped === 0 || busy !== null}>
          Check
        </button>
        <button type="button" class="primary" onClick={run} disabled={!parsed || mapped === 0 || busy !== null}>
          Import
        </button>
      </div>
    </div>
  );
}

function SkippedList(props: { answer: ApplyAnswer }) {
  const a = props.answer;
  return (
    <details open={a.skipped_count <= 10}>
      <summary>
        {a.skipped_count} row(s) skipped
      </summary>
      <ul class="skipped">
        {a.skipped.map((s) => (
          <li key={s.row}>
            Row {s.row}: {s.reason}
          </li>
        ))}
        {a.skipped_count > a.skipped.length && <li>… and {a.skipped_count - a.skipped.length} more</li>}
      </ul>
    </details>
  );
}

// ---- the allocations workbook ----

type Preview = Answer<'/api/allocations-import/preview', 'post'>;
type Stats = Answer<'/api/allocations-import/apply', 'post'>;

async function postForm<T>(url: string, form: FormData): Promise<T> {
  const res = await fetch(url, { method: 'POST', body: form });
  const b = await res.json().catch(() => null);
  if (!res.ok) {
    const d = b && typeof b.detail === 'string' ? b.detail : `The server answered ${res.status}`;
    throw new Error(d);
  }
  return b as T;
}

function WorkbookImport(props: { scenarioId: number; scenarioName: string; onDone: () => void }) {
  const [file, setFile] = useState<File | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [stats, setStats] = useState<Stats | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [err, setErr] = useState<string | null>(null);

  const pick = async (f: File | undefined) => {
    setErr(null);
    setPreview(null);
    setFile(f ?? null);
    if (!f) return;
    setBusy('Reading the workbook…');
    try {
      const form = new FormData();
      form.set('file', f);
      setPreview(await postForm<Preview>('/api/allocations-import/preview', form));
    } catch (e) {
      setErr(errorText(e));
    } finally {
      setBusy(null);
    }
  };

  const run = async () => {
    if (!file) return;
    setErr(null);
    setBusy('Importing…');
    try {
      const form = new FormData();
      form.set('scenario_id', String(props.scenarioId));
      form.set('file', file);
      setStats(await postForm<Stats>('/api/allocations-import/apply', form));
      toast(`Imported ${file.name} into “${props.scenarioName}”`);
      await refreshUndo();
      bump();
    } catch (e) {
      setErr(errorText(e));
    } finally {
      setBusy(null);
    }
  };

  if (stats) {
    return (
      <div class="import-result" aria-label="Import result">
        <p>
          <strong>Imported.</strong> {stats.projects_new} new project(s), {stats.employees_new} new people,{' '}
          {stats.allocations} period row(s), {stats.labels_new} new label(s); {stats.allocation_tasks} allocation task(s)
          carry the planned figures.
        </p>
        {stats.rows_skipped > 0 && <p>{stats.rows_skipped} row(s) skipped: they name no project or no person.</p>}
        <div class="actions">
          <button class="primary" onClick={props.onDone}>
            Done
          </button>
        </div>
      </div>
    );
  }
  const d = preview?.detected;
  return (
    <div>
      <Field label="Workbook" hint="Two header rows; one row per project and person with monthly and weekly columns.">
        <input type="file" name="workbook" accept=".csv,.xlsx" onChange={(e) => pick(e.currentTarget.files?.[0])} />
      </Field>
      {preview && d && (
        <dl class="figures" aria-label="Workbook preview">
          <dt>Rows</dt>
          <dd>{preview.row_count}</dd>
          <dt>Project column</dt>
          <dd>{d.project_col ?? '— none —'}</dd>
          <dt>Person column</dt>
          <dd>{d.employee_col ?? '— none —'}</dd>
          <dt>Pairs with Plan</dt>
          <dd>{preview.allocation_tasks}</dd>
          <dt>Periods</dt>
          <dd>
            {preview.monthly_count} monthly, {preview.weekly_count} weekly
            {preview.date_range ? ` (${preview.date_range.min} – ${preview.date_range.max})` : ''}
          </dd>
          <dt>Projects</dt>
          <dd>{preview.projects.slice(0, 8).join(', ') + (preview.projects.length > 8 ? ` … (${preview.projects.length})` : '')}</dd>
          <dt>People</dt>
          <dd>{preview.employees.slice(0, 8).join(', ') + (preview.employees.length > 8 ? ` … (${preview.employees.length})` : '')}</dd>
        </dl>
      )}
      <FormError text={err} />
      {busy && (
        <p class="import-progress" role="status">
          <span class="spinner" /> {busy}
        </p>
      )}
      <div class="actions">
        <button type="button" onClick={props.onDone}>
          Cancel
        </button>
        <button type="button" class="primary" onClick={run} disabled={!preview || busy !== null}>
          Import
        </button>
      </div>
    </div>
  );
}

// Whether the static configuration switches the workbook import on.
async function workbookEnabled(): Promise<boolean> {
  try {
    const r = await fetch('/static/config.json');
    if (!r.ok) return false;
    const c = await r.json();
    return Boolean(c?.importers?.['allocations-csv']);
  } catch {
    return false;
  }
}

export function ImportDialog(props: { onClose: () => void }) {
  const sid = getState().scenarioId;
  const scenario = getState().scenarios.find((s) => s.id === sid);
  const [kind, setKind] = useState<'csv' | 'workbook'>('csv');
  const [workbook, setWorkbook] = useState(false);
  useEffect(() => {
    void workbookEnabled().then(setWorkbook);
  }, []);
  if (sid === null || !scenario) return null;
  return (
      <Dialog title={`Import into “${scenario.name}”`} onClose={props.onClose} wide>
      {workbook && (
        <div class="seg" role="tablist">
          <button role="tab" aria-selected={kind === 'csv'} class={kind === 'csv' ? 'on' : ''} onClick={() => setKind('csv')}>
            CSV table
          </button>
          <button
            role="tab"
            aria-selected={kind === 'workbook'}
            class={kind === 'workbook' ? 'on' : ''}
            onClick={() => setKind('workbook')}
          >
            Allocations workbook
          </button>
        </div>
      )}
      {kind === 'csv' ? (
        <CsvImport scenarioId={sid} scenarioName={scenario.name} onDone={props.onClose} />
      ) : (
        <WorkbookImport scenarioId={sid} scenarioName={scenario.name} onDone={props.onClose} />
      )}
      </Dialog>
  );
}
