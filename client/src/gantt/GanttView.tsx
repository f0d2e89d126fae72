// The Gantt view: a virtualised tree of names beside a canvas timeline sharing one native scroller.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, type Answer } from '../api/client';
import { fmtDay, parseDay, todayDay, weekday, type Day } from '../dates';
import { showError, useStore, write } from '../store';
import { applyTaskUpdate, buildModel, filterRows, visibleRows, type Epic, type GanttData, type Model, type Project, type Row } from './model';
import { Chart, HEADER_H, PX_PER_DAY, ROW_H, type ChartInput, type Preview, type Zoom } from './chart';
import { EpicDialog, ProjectDialog, TaskDialog, type DialogState } from './dialogs';
import { BulkBar, SavedFilters } from './bulk';
import { RowActions, RowActionsButton, type ActionTarget } from './relocate';

const LABEL_W = 300;

type BaselineDates = Map<string, { start: Day; end: Day }>;

interface Loaded {
  data: GanttData;
  baseline: BaselineDates | null;
  projects: Project[];
  epics: Epic[];
  includeWeekends: boolean;
  model: Model;
  arrivedAt: number;
}

interface Drag {
  row: Row;
  mode: 'move' | 'resize';
  startX: number;
  start: Day;
  end: Day;
  moved: boolean;
}

declare global {
  interface Window {
    __qvGantt?: Record<string, unknown>;
  }
}

export async function loadSettingsFlag(): Promise<boolean> {
  const s = await api.get('/api/settings');
  const v = (s as Record<string, unknown>).workdays_include_weekends;
  return v === true || v === 'true' || v === '1';
}

// The pinned baseline's task and epic dates by row key; nothing when no baseline is pinned.
function baselineDates(b: Answer<'/api/scenarios/{sid}/baseline', 'get'> | null): BaselineDates | null {
  if (!b || !b.snapshot) return null;
  const out: BaselineDates = new Map();
  const put = (prefix: string, items: Record<string, { start_date?: string | null; end_date?: string | null }>) => {
    for (const [id, d] of Object.entries(items)) {
      if (!d.start_date) continue;
      const start = parseDay(d.start_date);
      out.set(`${prefix}${id}`, { start, end: d.end_date ? parseDay(d.end_date) : start });
    }
  };
  put('t', b.tasks);
  put('e', b.epics);
  return out;
}

const actionTarget = (r: Row): ActionTarget => ({
  kind: r.kind,
  id: r.id,
  name: r.name,
  subtask: r.task?.task_type === 'subtask',
});

export function GanttView(props: { scenarioId: number }) {
  const version = useStore((s) => s.version);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [zoom, setZoom] = useState<Zoom>(() => (localStorage.getItem('quorvin.zoom') as Zoom) || 'month');
  const [collapsed, setCollapsed] = useState<Set<string>>(() => new Set());
  const [selected, setSelected] = useState<string | null>(null);
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [scroll, setScroll] = useState({ top: 0, left: 0, w: 800, h: 600 });
  const [preview, setPreview] = useState<Preview | null>(null);
  const [filterText, setFilterText] = useState('');
  const [bulkMode, setBulkMode] = useState(false);
  const [marked, setMarked] = useState<Set<string>>(() => new Set());
  const [rowMenu, setRowMenu] = useState<{ target: ActionTarget; at: DOMRect } | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const chart = useRef<Chart | null>(null);
  const drag = useRef<Drag | null>(null);
  const pendingDrag = useRef<number | null>(null);
  const stats = useRef({ firstPaintMs: -1, lastDragRedrawMs: -1, lastDragFetchMs: -1, lastDragDataToPaintMs: -1 });

  // Load everything the chart needs; a newer request wins over an older one.
  useEffect(() => {
    let live = true;
    const sid = props.scenarioId;
    Promise.all([
      api.get('/api/gantt/', { query: { scenario_id: sid } }),
      api.get('/api/projects', { query: { scenario_id: sid } }),
      api.get('/api/epics', { query: { scenario_id: sid } }),
      loadSettingsFlag().catch(() => false),
      api.get('/api/scenarios/{sid}/baseline', { path: { sid } }).catch(() => null),
    ])
      .then(([data, projects, epics, includeWeekends, pinned]) => {
        if (!live) return;
        const model = buildModel(data, projects, epics);
        setLoaded({ data, projects, epics, includeWeekends, model, baseline: baselineDates(pinned), arrivedAt: performance.now() });
      })
      .catch((e) => {
        if (live) showError(e);
      });
    return () => {
      live = false;
    };
  }, [props.scenarioId, version]);

  useEffect(() => localStorage.setItem('quorvin.zoom', zoom), [zoom]);

  const filtered = useMemo(() => (loaded ? filterRows(loaded.model, filterText) : []), [loaded, filterText]);
  const rows = useMemo(() => (loaded ? visibleRows(loaded.model, collapsed, filtered) : []), [loaded, collapsed, filtered]);
  const rowIndex = useMemo(() => {
    const m = new Map<string, number>();
    rows.forEach((r, i) => m.set(r.key, i));
    return m;
  }, [rows]);
  const range = useMemo(() => {
    const today = todayDay();
    const min = Math.min(loaded?.model.minDay ?? today, today);
    const max = Math.max(loaded?.model.maxDay ?? today, today);
    let origin = min - 21;
    origin -= weekday(origin);
    return { origin, days: Math.max(max - origin + 120, 730) };
  }, [loaded]);
  const ppd = PX_PER_DAY[zoom];
  // Holidays of the shown span (nothing when no holiday country is set).
  const [holidays, setHolidays] = useState<Set<Day>>(() => new Set());
  useEffect(() => {
    let live = true;
    const start = fmtDay(range.origin);
    const end = fmtDay(Math.min(range.origin + range.days, range.origin + 4 * 365));
    api
      .get('/api/holidays', { query: { start, end } })
      .then((h) => {
        if (live) setHolidays(new Set(h.holidays.map((x) => parseDay(x.date))));
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [range.origin, range.days, version]);
  const input: ChartInput = {
    rows,
    rowIndex,
    edges: loaded?.model.edges ?? [],
    origin: range.origin,
    days: range.days,
    zoom,
    includeWeekends: loaded?.includeWeekends ?? false,
    holidays,
    selected,
    preview,
    baseline: loaded?.baseline ?? null,
  };
  const inputRef = useRef(input);
  inputRef.current = input;

  const viewport = useCallback(() => {
    const el = scroller.current!;
    return { width: el.clientWidth - LABEL_W, height: el.clientHeight, scrollLeft: el.scrollLeft, scrollTop: el.scrollTop };
  }, []);

  // Track the scroller's size and position; one paint per animation frame.
  useLayoutEffect(() => {
    const el = scroller.current!;
    chart.current = new Chart(canvas.current!);
    let frame = 0;
    const update = () => {
      frame = 0;
      setScroll({ top: el.scrollTop, left: el.scrollLeft, w: el.clientWidth, h: el.clientHeight });
    };
    const onScroll = () => {
      if (!frame) frame = requestAnimationFrame(update);
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    const ro = new ResizeObserver(update);
    ro.observe(el);
    update();
    return () => {
      el.removeEventListener('scroll', onScroll);
      ro.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, []);

  // Paint after every change of data, rows, scroll or preview.
  useLayoutEffect(() => {
    const c = chart.current;
    if (!c) return;
    const vp = viewport();
    c.resize(vp.width, vp.height);
    c.draw(input, vp);
    if (loaded && stats.current.firstPaintMs < 0) stats.current.firstPaintMs = performance.now() - loaded.arrivedAt;
    if (pendingDrag.current !== null && loaded && loaded.arrivedAt >= pendingDrag.current) {
      const now = performance.now();
      stats.current.lastDragRedrawMs = now - pendingDrag.current;
      stats.current.lastDragFetchMs = loaded.arrivedAt - pendingDrag.current;
      stats.current.lastDragDataToPaintMs = now - loaded.arrivedAt;
      pendingDrag.current = null;
    }
  });

  // Clear the drag preview once fresh data has been painted.
  useEffect(() => {
    setPreview(null);
  }, [loaded]);

  // Scroll to today on first load.
  const scrolledOnce = useRef(false);
  useEffect(() => {
    if (!loaded || scrolledOnce.current || !scroller.current) return;
    scrolledOnce.current = true;
    const firstBar = loaded.model.minDay ?? todayDay();
    const target = Math.min(firstBar, todayDay()) - range.origin - 7;
    scroller.current.scrollLeft = Math.max(0, target * ppd);
  }, [loaded]);

  // Hooks for the browser tests and the benchmark: where a bar is, how painting went.
  useEffect(() => {
    window.__qvGantt = {
      ready: !!loaded,
      rowCount: rows.length,
      taskCount: loaded?.data.tasks.length ?? 0,
      baselineBars: loaded?.baseline?.size ?? 0,
      paints: chart.current?.paints ?? 0,
      lastPaintMs: chart.current?.lastPaintMs ?? 0,
      firstPaintMs: stats.current.firstPaintMs,
      lastDragRedrawMs: stats.current.lastDragRedrawMs,
      lastDragFetchMs: stats.current.lastDragFetchMs,
      lastDragDataToPaintMs: stats.current.lastDragDataToPaintMs,
      pendingDrag: pendingDrag.current !== null,
      barBox: (key: string) => {
        const i = rowIndex.get(key);
        const el = scroller.current;
        const r = i === undefined ? undefined : rows[i];
        if (!el || !r || i === undefined || r.start === null) return null;
        const vp = viewport();
        const rect = canvas.current!.getBoundingClientRect();
        const x = (r.start - range.origin) * ppd - vp.scrollLeft;
        const w = ((r.end ?? r.start) - r.start + 1) * ppd;
        const y = HEADER_H + i * ROW_H - vp.scrollTop;
        return { x: rect.left + x, y: rect.top + y + ROW_H / 2 - 9, w, h: 18 };
      },
      scrollToRow: (key: string) => {
        const i = rowIndex.get(key);
        const el = scroller.current;
        const r = i === undefined ? undefined : rows[i];
        if (!el || i === undefined || !r) return;
        el.scrollTop = Math.max(0, i * ROW_H - 100);
        if (r.start !== null) el.scrollLeft = Math.max(0, (r.start - range.origin) * ppd - 200);
      },
      ppd,
    };
  });

  const hit = (clientX: number, clientY: number) => {
    const rect = canvas.current!.getBoundingClientRect();
    const x = clientX - rect.left;
    const y = clientY - rect.top;
    if (y < HEADER_H) return null;
    const vp = viewport();
    const i = Math.floor((y + vp.scrollTop - HEADER_H) / ROW_H);
    const r = rows[i];
    if (!r || r.start === null) return { row: r ?? null, onBar: false, edge: false, x };
    const bx = (r.start - range.origin) * ppd - vp.scrollLeft;
    const bw = r.milestone ? ppd : ((r.end ?? r.start) - r.start + 1) * ppd;
    const pad = r.milestone ? 8 : 3;
    const onBar = x >= bx - pad && x <= bx + bw + pad;
    const edge = onBar && !r.milestone && r.kind === 'task' && x >= bx + bw - 8;
    return { row: r, onBar, edge, x };
  };

  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    const h = hit(e.clientX, e.clientY);
    if (!h || !h.row) return;
    setSelected(h.row.key);
    if (!h.onBar || h.row.start === null) return;
    (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
    drag.current = {
      row: h.row,
      mode: h.edge ? 'resize' : 'move',
      startX: e.clientX,
      start: h.row.start,
      end: h.row.end ?? h.row.start,
      moved: false,
    };
  };

  const onPointerMove = (e: PointerEvent) => {
    const d = drag.current;
    const target = e.currentTarget as HTMLElement;
    if (!d) {
      const h = hit(e.clientX, e.clientY);
      target.style.cursor = h?.edge ? 'ew-resize' : h?.onBar ? 'grab' : 'default';
      return;
    }
    const delta = Math.round((e.clientX - d.startX) / ppd);
    if (Math.abs(e.clientX - d.startX) > 3) d.moved = true;
    target.style.cursor = d.mode === 'resize' ? 'ew-resize' : 'grabbing';
    const p: Preview =
      d.mode === 'move'
        ? { key: d.row.key, start: d.start + delta, end: d.end + delta }
        : { key: d.row.key, start: d.start, end: Math.max(d.start, d.end + delta) };
    if (!preview || preview.start !== p.start || preview.end !== p.end || preview.key !== p.key) setPreview(p);
  };

  const onPointerUp = async (e: PointerEvent) => {
    const d = drag.current;
    drag.current = null;
    if (!d) return;
    const delta = Math.round((e.clientX - d.startX) / ppd);
    if (!d.moved || delta === 0) {
      setPreview(null);
      return;
    }
    const r = d.row;
    let ok: unknown;
    if (r.kind === 'task') {
      const start = d.mode === 'move' ? d.start + delta : d.start;
      const end = d.mode === 'move' ? d.end + delta : Math.max(d.start, d.end + delta);
      const res = await write(
        () =>
          api.put('/api/tasks/{tid}', {
            path: { tid: r.id },
            body: { start_date: fmtDay(start), end_date: fmtDay(end) },
          }),
        { reload: false },
      );
      ok = res;
      if (res !== undefined) {
        // The answer lists every date the cascade changed: redraw from it instead of reloading the plan.
        pendingDrag.current = performance.now();
        setLoaded((prev) => prev && { ...prev, model: applyTaskUpdate(prev.model, res), arrivedAt: performance.now() });
      }
    } else if (r.kind === 'epic') {
      ok = await write(() => api.post('/api/epics/{eid}/shift', { path: { eid: r.id }, body: { days: delta } }));
    } else {
      ok = await write(() => api.post('/api/projects/{pid}/shift', { path: { pid: r.id }, body: { days: delta } }));
    }
    if (ok === undefined) setPreview(null);
  };

  const onDblClick = (e: MouseEvent) => {
    const h = hit(e.clientX, e.clientY);
    if (h?.row) openEdit(h.row);
  };

  const openEdit = (r: Row) => {
    if (!loaded) return;
    if (r.kind === 'task') setDialog({ kind: 'task', taskId: r.id });
    else if (r.kind === 'epic') setDialog({ kind: 'epic', epic: loaded.epics.find((x) => x.id === r.id) });
    else setDialog({ kind: 'project', project: loaded.projects.find((x) => x.id === r.id) });
  };

  // Moves the selected task or epic one place up or down among its siblings; the new order of
  // the whole sibling list is stored in one request.
  const moveSelected = async (dir: -1 | 1) => {
    if (!loaded || !selected) return;
    const row = loaded.model.byKey.get(selected);
    if (!row || row.kind === 'project') return;
    let parentKey: string | undefined;
    for (const [k, kids] of loaded.model.children) if (kids.includes(row.key)) parentKey = k;
    const siblings = (parentKey ? loaded.model.children.get(parentKey)! : [])
      .map((k) => loaded.model.byKey.get(k)!)
      .filter((r) => r.kind === row.kind);
    const i = siblings.indexOf(row);
    const j = i + dir;
    if (i < 0 || j < 0 || j >= siblings.length) return;
    const order = [...siblings];
    [order[i], order[j]] = [order[j], order[i]];
    if (row.kind === 'epic') {
      await write(() => api.post('/api/epics/bulk-reorder', { body: { items: order.map((r, n) => ({ id: r.id, sort_order: n + 1 })) } }));
    } else {
      await write(() => api.post('/api/tasks/bulk-reorder', { body: { items: order.map((r, n) => ({ id: r.id, sort_order: n + 1 })) } }));
    }
  };

  const toggleMark = (key: string) => {
    const n = new Set(marked);
    if (n.has(key)) n.delete(key);
    else n.add(key);
    setMarked(n);
    if (n.size > 0) setBulkMode(true);
  };

  const toggle = (key: string) => {
    const n = new Set(collapsed);
    if (n.has(key)) n.delete(key);
    else n.add(key);
    setCollapsed(n);
  };

  const scrollToToday = () => {
    const el = scroller.current;
    if (el) el.scrollLeft = Math.max(0, (todayDay() - range.origin - 14) * ppd);
  };

  const changeZoom = (z: Zoom) => {
    const el = scroller.current;
    if (el) {
      const centreDay = range.origin + (el.scrollLeft + (el.clientWidth - LABEL_W) / 2) / ppd;
      setZoom(z);
      requestAnimationFrame(() => {
        el.scrollLeft = Math.max(0, (centreDay - range.origin) * PX_PER_DAY[z] - (el.clientWidth - LABEL_W) / 2);
      });
    } else setZoom(z);
  };

  const selRow = selected ? loaded?.model.byKey.get(selected) : undefined;
  const firstRow = Math.max(0, Math.floor(scroll.top / ROW_H) - 2);
  const lastRow = Math.min(rows.length - 1, Math.ceil((scroll.top + scroll.h) / ROW_H) + 2);
  const labelRows = [];
  for (let i = firstRow; i <= lastRow; i++) {
    const r = rows[i];
    labelRows.push(
      <div
        key={r.key}
        class={`glabel ${r.kind}${selected === r.key ? ' selected' : ''}${marked.has(r.key) ? ' marked' : ''}`}
        style={{ top: `${HEADER_H + i * ROW_H - scroll.top}px`, paddingLeft: `${8 + r.depth * 16}px` }}
        data-key={r.key}
        onClick={(e) => {
          setSelected(r.key);
          if (bulkMode || e.ctrlKey || e.metaKey) toggleMark(r.key);
        }}
        onDblClick={() => openEdit(r)}
        onContextMenu={(e) => {
          e.preventDefault();
          setRowMenu({ target: actionTarget(r), at: new DOMRect(e.clientX, e.clientY, 0, 0) });
        }}
      >
        {bulkMode && (
          <input
            type="checkbox"
            class="mark"
            aria-label={`Select ${r.name}`}
            checked={marked.has(r.key)}
            onClick={(e) => e.stopPropagation()}
            onChange={() => toggleMark(r.key)}
          />
        )}
        {r.hasChildren ? (
          <button
            class="twisty"
            aria-label={collapsed.has(r.key) ? `Expand ${r.name}` : `Collapse ${r.name}`}
            aria-expanded={!collapsed.has(r.key)}
            onClick={(e) => {
              e.stopPropagation();
              toggle(r.key);
            }}
          >
            {collapsed.has(r.key) ? '▸' : '▾'}
          </button>
        ) : (
          <span class="twisty" />
        )}
        <span class="swatch" style={{ background: r.kind === 'project' ? r.color : r.color }} />
        <span class="gname" title={r.name}>
          {r.milestone ? '◆ ' : ''}
          {r.name}
        </span>
        {r.kind === 'project' && (loaded?.data.project_meta[String(r.id)]?.active_risks.length ?? 0) > 0 && (
          <a class="risk-flag" href="#/notes" title="This project has active risks: see Notes">
            ⚠ {loaded!.data.project_meta[String(r.id)].active_risks.length}
          </a>
        )}
        {r.task && r.task.assignees.length > 0 && <span class="gmeta">{r.task.assignees.join(', ')}</span>}
        <RowActionsButton target={actionTarget(r)} onOpen={(target, at) => setRowMenu({ target, at })} />
      </div>,
    );
  }

  const totalW = LABEL_W + range.days * ppd;
  const totalH = HEADER_H + rows.length * ROW_H + 40;
  const newTaskDefaults = () => {
    const p = selRow?.projectId ?? loaded?.projects[0]?.id;
    const epicId = selRow?.kind === 'epic' ? selRow.id : selRow?.task?.epic_id ?? null;
    return { projectId: p, epicId };
  };

  return (
    <div class="gantt">
      <div class="toolbar">
        <div class="seg" role="group" aria-label="Zoom">
          {(['week', 'month', 'quarter'] as Zoom[]).map((z) => (
            <button key={z} class={zoom === z ? 'on' : ''} aria-pressed={zoom === z} onClick={() => changeZoom(z)}>
              {z[0].toUpperCase() + z.slice(1)}
            </button>
          ))}
        </div>
        <button onClick={scrollToToday}>Today</button>
        <button onClick={() => setCollapsed(new Set())}>Expand all</button>
        <button
          onClick={() =>
            setCollapsed(new Set(loaded?.model.rows.filter((r) => r.kind === 'project' && r.hasChildren).map((r) => r.key)))
          }
        >
          Collapse all
        </button>
        <input
          class="gantt-filter"
          type="search"
          aria-label="Filter rows"
          placeholder="Filter by name or person"
          value={filterText}
          onInput={(e) => setFilterText(e.currentTarget.value)}
        />
        <SavedFilters scenarioId={props.scenarioId} text={filterText} onPick={setFilterText} />
        <button aria-label="Move up" title="Move the selected row up (Alt+↑)" disabled={!selRow || selRow.kind === 'project'} onClick={() => moveSelected(-1)}>
          ↑
        </button>
        <button aria-label="Move down" title="Move the selected row down (Alt+↓)" disabled={!selRow || selRow.kind === 'project'} onClick={() => moveSelected(1)}>
          ↓
        </button>
        <button aria-pressed={bulkMode} class={bulkMode ? 'on' : ''} title="Select rows to delete them or set their status together" onClick={() => {
          setBulkMode(!bulkMode);
          setMarked(new Set());
        }}>
          Select
        </button>
        <span class="grow" />
        <button onClick={() => setDialog({ kind: 'project' })}>+ Project</button>
        <button disabled={!loaded?.projects.length} onClick={() => setDialog({ kind: 'epic', projectId: newTaskDefaults().projectId })}>
          + Epic
        </button>
        <button
          class="primary"
          disabled={!loaded?.projects.length}
          onClick={() => setDialog({ kind: 'task', ...newTaskDefaults() })}
        >
          + Task
        </button>
      </div>
      {bulkMode && (
        <BulkBar
          marked={[...marked].map((k) => loaded?.model.byKey.get(k)).filter((r): r is Row => !!r)}
          onClear={() => setMarked(new Set())}
          onDone={() => {
            setMarked(new Set());
            setBulkMode(false);
          }}
        />
      )}
      {loaded && loaded.projects.length === 0 && (
        <div class="hint">This scenario has no projects yet. Start with “+ Project”, then add tasks to it.</div>
      )}
      <div
        class="gantt-scroller"
        ref={scroller}
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.altKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
            e.preventDefault();
            void moveSelected(e.key === 'ArrowUp' ? -1 : 1);
          }
        }}
      >
        <div class="gantt-sticky" style={{ width: `${scroll.w}px`, height: `${scroll.h}px` }}>
          <div class="gantt-labels" style={{ width: `${LABEL_W}px` }}>
            <div class="glabel-head" style={{ height: `${HEADER_H}px` }}>
              Name
              <span class="gmeta">{loaded ? `${loaded.data.tasks.length} tasks` : 'Loading…'}</span>
            </div>
            {labelRows}
          </div>
          <canvas
            ref={canvas}
            class="gantt-canvas"
            style={{ left: `${LABEL_W}px` }}
            aria-label="Gantt timeline"
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerUp}
            onDblClick={onDblClick}
          />
        </div>
        <div class="gantt-spacer" style={{ width: `${totalW}px`, height: `${totalH}px`, marginTop: `${-scroll.h}px` }} />
      </div>
      {rowMenu && <RowActions target={rowMenu.target} at={rowMenu.at} onClose={() => setRowMenu(null)} />}
      {dialog && loaded && dialog.kind === 'task' && (
        <TaskDialog state={dialog} scenarioId={props.scenarioId} projects={loaded.projects} epics={loaded.epics} tasks={loaded.data.tasks} onClose={() => setDialog(null)} />
      )}
      {dialog && loaded && dialog.kind === 'project' && (
        <ProjectDialog project={dialog.project} scenarioId={props.scenarioId} onClose={() => setDialog(null)} />
      )}
      {dialog && loaded && dialog.kind === 'epic' && (
        <EpicDialog epic={dialog.epic} projectId={dialog.projectId} projects={loaded.projects} onClose={() => setDialog(null)} />
      )}
    </div>
  );
}
