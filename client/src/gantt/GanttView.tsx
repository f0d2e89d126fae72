// The Gantt view: a virtualised tree of names beside a canvas timeline sharing one native scroller.
// What it shows comes from data.ts, bar moves from drag.ts, the names from labels.tsx, painting
// from chart.ts; this file keeps them in step and owns the scroll position.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api } from '../api/client';
import { fmtDate, todayDay } from '../dates';
import { useStore, write } from '../store';
import { filterRows, visibleRows, type Row } from './model';
import { Chart, HEADER_H, PX_PER_DAY, ROW_H, type ChartInput, type Zoom } from './chart';
import { EpicDialog, ProjectDialog, TaskDialog, type DialogState } from './dialogs';
import { BulkBar } from './bulk';
import { useGanttData, useHolidays, useRange, useSlack, type TaskSlack } from './data';
import { useBarDrag } from './drag';
import { LABEL_W, NameColumn } from './labels';
import { GanttToolbar } from './toolbar';
import { printGantt, renderPrintPages } from './print';
import { PlannerWizard } from '../views/planner';
import { RowActions, type ActionTarget } from './relocate';

export { loadSettingsFlag } from './data';

declare global {
  interface Window {
    __qvGantt?: Record<string, unknown>;
  }
}

export function GanttView(props: { scenarioId: number }) {
  const version = useStore((s) => s.version);
  const gantt = useGanttData(props.scenarioId, version);
  const loaded = gantt.data;
  const [zoom, setZoom] = useState<Zoom>(() => (localStorage.getItem('quorvin.zoom') as Zoom) || 'month');
  const [collapsed, setCollapsed] = useState<Set<string>>(() => new Set());
  const [selected, setSelected] = useState<string | null>(null);
  // A request to move the focus to a row, numbered so each is carried out once.
  const [focusReq, setFocusReq] = useState<{ key: string; n: number } | null>(null);
  const focusRow = (key: string) => setFocusReq((prev) => ({ key, n: (prev?.n ?? 0) + 1 }));
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [planning, setPlanning] = useState(false);
  const [scroll, setScroll] = useState({ top: 0, left: 0, w: 800, h: 600 });
  const [filterText, setFilterText] = useState('');
  const [bulkMode, setBulkMode] = useState(false);
  const [marked, setMarked] = useState<Set<string>>(() => new Set());
  const [showCritical, setShowCritical] = useState(() => localStorage.getItem('quorvin.critical') === '1');
  const [tip, setTip] = useState<{ row: Row; x: number; y: number } | null>(null);
  const [rowMenu, setRowMenu] = useState<{ target: ActionTarget; at: DOMRect } | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const chart = useRef<Chart | null>(null);
  const stats = useRef({ firstPaintMs: -1, lastDragRedrawMs: -1, lastDragFetchMs: -1, lastDragDataToPaintMs: -1 });

  useEffect(() => localStorage.setItem('quorvin.zoom', zoom), [zoom]);
  useEffect(() => localStorage.setItem('quorvin.critical', showCritical ? '1' : '0'), [showCritical]);
  const slack = useSlack(props.scenarioId, version);
  const critical = useMemo(() => {
    if (!showCritical || !slack) return null;
    const s = new Set<number>();
    for (const [id, t] of slack) if (t.critical) s.add(id);
    return s;
  }, [showCritical, slack]);

  const filtered = useMemo(() => (loaded ? filterRows(loaded.model, filterText) : []), [loaded, filterText]);
  const rows = useMemo(() => (loaded ? visibleRows(loaded.model, collapsed, filtered) : []), [loaded, collapsed, filtered]);
  const rowIndex = useMemo(() => {
    const m = new Map<string, number>();
    rows.forEach((r, i) => m.set(r.key, i));
    return m;
  }, [rows]);
  const range = useRange(loaded?.model);
  const ppd = PX_PER_DAY[zoom];
  const holidays = useHolidays(range, version);
  const modelRef = useRef(loaded?.model);
  modelRef.current = loaded?.model;

  const viewport = useCallback(() => {
    const el = scroller.current!;
    return { width: el.clientWidth - LABEL_W, height: el.clientHeight, scrollLeft: el.scrollLeft, scrollTop: el.scrollTop };
  }, []);

  const bars = useBarDrag({
    canvas,
    rows,
    origin: range.origin,
    ppd,
    includeWeekends: loaded?.includeWeekends ?? false,
    viewport,
    select: setSelected,
    setLoaded: gantt.setData,
    current: (key) => modelRef.current?.byKey.get(key),
  });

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
    preview: bars.preview,
    baseline: loaded?.baseline ?? null,
    critical,
  };

  // Printing takes the rows shown over the days in view; Ctrl+P prepares the same pages as the button.
  const scenarioName = useStore((st) => st.scenarios.find((x) => x.id === props.scenarioId)?.name ?? 'Scenario');
  const printRange = () => {
    const vp = viewport();
    return { first: range.origin + Math.floor(vp.scrollLeft / ppd), last: range.origin + Math.ceil((vp.scrollLeft + vp.width) / ppd) - 1 };
  };
  const printTitle = () => `${scenarioName} — Gantt`;
  const preparePrint = useRef<() => void>(() => {});
  preparePrint.current = () => renderPrintPages(input, printRange(), printTitle());
  useEffect(() => {
    const before = () => {
      if (!document.querySelector('.print-root')) preparePrint.current();
    };
    const after = () => document.querySelector('.print-root')?.remove();
    window.addEventListener('beforeprint', before);
    window.addEventListener('afterprint', after);
    return () => {
      window.removeEventListener('beforeprint', before);
      window.removeEventListener('afterprint', after);
      after();
    };
  }, []);

  // Scrolling the view on the program's own account (first load, zoom) never overrides a
  // position the user (or a test) chose after it was scheduled: it happens in the same paint as
  // the change that asked for it, and only until someone else scrolled.
  const userScrolled = useRef(false);
  const zoomAnchor = useRef<number | null>(null);
  const syncScroll = () => {
    const el = scroller.current;
    if (el) setScroll({ top: el.scrollTop, left: el.scrollLeft, w: el.clientWidth, h: el.clientHeight });
  };

  // Track the scroller's size and position; one paint per animation frame.
  useLayoutEffect(() => {
    const el = scroller.current!;
    chart.current = new Chart(canvas.current!);
    let frame = 0;
    const update = () => {
      frame = 0;
      syncScroll();
    };
    const onScroll = () => {
      if (!frame) frame = requestAnimationFrame(update);
    };
    const onUser = () => {
      userScrolled.current = true;
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    el.addEventListener('wheel', onUser, { passive: true });
    el.addEventListener('pointerdown', onUser, { passive: true });
    const ro = new ResizeObserver(update);
    ro.observe(el);
    update();
    return () => {
      el.removeEventListener('scroll', onScroll);
      el.removeEventListener('wheel', onUser);
      el.removeEventListener('pointerdown', onUser);
      ro.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, []);

  // The first load shows the first bar (or today), unless the user already scrolled.
  const scrolledOnce = useRef(false);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!loaded || scrolledOnce.current || !el) return;
    scrolledOnce.current = true;
    if (userScrolled.current) return;
    const firstBar = loaded.model.minDay ?? todayDay();
    const target = Math.min(firstBar, todayDay()) - range.origin - 7;
    el.scrollLeft = Math.max(0, target * ppd);
  }, [loaded]);

  // A new zoom keeps the day in the middle of the view where it was.
  useLayoutEffect(() => {
    const el = scroller.current;
    const centre = zoomAnchor.current;
    zoomAnchor.current = null;
    if (!el || centre === null) return;
    el.scrollLeft = Math.max(0, (centre - range.origin) * ppd - (el.clientWidth - LABEL_W) / 2);
    syncScroll();
  }, [zoom]);

  // Paint after every change of data, rows, scroll or preview.
  useLayoutEffect(() => {
    const c = chart.current;
    if (!c) return;
    const vp = viewport();
    c.resize(vp.width, vp.height);
    c.draw(input, vp);
    const pending = bars.pendingDrag;
    if (loaded && stats.current.firstPaintMs < 0) stats.current.firstPaintMs = performance.now() - loaded.arrivedAt;
    if (pending.current !== null && loaded && loaded.arrivedAt >= pending.current) {
      const now = performance.now();
      stats.current.lastDragRedrawMs = now - pending.current;
      stats.current.lastDragFetchMs = loaded.arrivedAt - pending.current;
      stats.current.lastDragDataToPaintMs = now - loaded.arrivedAt;
      pending.current = null;
    }
  });

  // Clear the drag preview once fresh data has been painted.
  useEffect(() => {
    bars.setPreview(null);
  }, [loaded]);

  const scrollToRow = (key: string, horizontal: boolean) => {
    const i = rowIndex.get(key);
    const el = scroller.current;
    const r = i === undefined ? undefined : rows[i];
    if (!el || i === undefined || !r) return;
    userScrolled.current = true;
    if (horizontal) {
      el.scrollTop = Math.max(0, i * ROW_H - 100);
      if (r.start !== null) el.scrollLeft = Math.max(0, (r.start - range.origin) * ppd - 200);
    } else {
      // Just enough to bring the row into view below the header.
      const top = i * ROW_H;
      const room = el.clientHeight - HEADER_H - ROW_H;
      if (top < el.scrollTop) el.scrollTop = top;
      else if (top > el.scrollTop + room) el.scrollTop = top - room;
    }
    syncScroll();
  };

  // Hooks for the browser tests and the benchmark: where a bar is, how painting went. Set in the
  // same paint as the state they describe, so a test never reads an older one.
  useLayoutEffect(() => {
    window.__qvGantt = {
      ready: !!loaded && !gantt.loading,
      zoom,
      rowCount: rows.length,
      taskCount: loaded?.data.tasks.length ?? 0,
      baselineBars: loaded?.baseline?.size ?? 0,
      criticalShown: critical ? [...critical].sort((a, b) => a - b) : null,
      // Read at the time of asking: the paint that counts them may follow this object's making.
      get criticalLinks() {
        return chart.current?.criticalLinks ?? 0;
      },
      paints: chart.current?.paints ?? 0,
      lastPaintMs: chart.current?.lastPaintMs ?? 0,
      firstPaintMs: stats.current.firstPaintMs,
      lastDragRedrawMs: stats.current.lastDragRedrawMs,
      lastDragFetchMs: stats.current.lastDragFetchMs,
      lastDragDataToPaintMs: stats.current.lastDragDataToPaintMs,
      pendingDrag: bars.pendingDrag.current !== null,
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
      scrollToRow: (key: string) => scrollToRow(key, true),
      ppd,
    };
  });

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
    const items = order.map((r, n) => ({ id: r.id, sort_order: n + 1 }));
    if (row.kind === 'epic') await write(() => api.post('/api/epics/bulk-reorder', { body: { items } }));
    else await write(() => api.post('/api/tasks/bulk-reorder', { body: { items } }));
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
    if (!el) return;
    userScrolled.current = true;
    el.scrollLeft = Math.max(0, (todayDay() - range.origin - 14) * ppd);
  };

  const changeZoom = (z: Zoom) => {
    const el = scroller.current;
    if (el && z !== zoom) zoomAnchor.current = range.origin + (el.scrollLeft + (el.clientWidth - LABEL_W) / 2) / ppd;
    setZoom(z);
  };

  const selRow = selected ? loaded?.model.byKey.get(selected) : undefined;
  const totalW = LABEL_W + range.days * ppd;
  const totalH = HEADER_H + rows.length * ROW_H + 40;
  const newTaskDefaults = () => {
    const p = selRow?.projectId ?? loaded?.projects[0]?.id;
    const epicId = selRow?.kind === 'epic' ? selRow.id : selRow?.task?.epic_id ?? null;
    return { projectId: p, epicId };
  };

  return (
    <div class="gantt">
      <GanttToolbar
        scenarioId={props.scenarioId}
        loaded={loaded}
        zoom={zoom}
        onZoom={changeZoom}
        onToday={scrollToToday}
        onExpandAll={() => setCollapsed(new Set())}
        onCollapseAll={() => setCollapsed(new Set(loaded?.model.rows.filter((r) => r.kind === 'project' && r.hasChildren).map((r) => r.key)))}
        filterText={filterText}
        onFilter={setFilterText}
        selRow={selRow}
        onReorder={moveSelected}
        bulkMode={bulkMode}
        onBulkMode={() => {
          setBulkMode(!bulkMode);
          setMarked(new Set());
        }}
        onNewProject={() => setDialog({ kind: 'project' })}
        onNewEpic={() => setDialog({ kind: 'epic', projectId: newTaskDefaults().projectId })}
        onNewTask={() => setDialog({ kind: 'task', ...newTaskDefaults() })}
        onPlanFromBrief={() => setPlanning(true)}
        critical={showCritical}
        onCritical={() => setShowCritical(!showCritical)}
        onPrint={() => printGantt(input, printRange(), printTitle())}
      />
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
        <div class="hint empty-plan">
          This scenario has no projects yet. Start with “+ Project”, then add tasks to it — or{' '}
          <button class="link" onClick={() => setPlanning(true)}>
            plan from a brief
          </button>
          : describe the work and let the assistant draft epics, stories and assignees for you to review.
        </div>
      )}
      <div class="gantt-scroller" ref={scroller} tabIndex={-1}>
        <div class="gantt-sticky" style={{ width: `${scroll.w}px`, height: `${scroll.h}px` }}>
          <NameColumn
            loaded={loaded}
            rows={rows}
            scrollTop={scroll.top}
            height={scroll.h}
            selected={selected}
            focus={focusReq}
            collapsed={collapsed}
            marked={marked}
            bulkMode={bulkMode}
            onClick={(r, e) => {
              setSelected(r.key);
              if (bulkMode || e.ctrlKey || e.metaKey) toggleMark(r.key);
            }}
            onRowMenu={(target, at) => setRowMenu({ target, at })}
            keys={{
              go: (i) => {
                const r = rows[i];
                if (!r) return;
                setSelected(r.key);
                focusRow(r.key);
                scrollToRow(r.key, false);
              },
              open: openEdit,
              toggle,
              nudge: (r, dir) => {
                focusRow(r.key);
                void bars.nudge(r.key, dir);
              },
              reorder: (dir) => void moveSelected(dir),
              mark: toggleMark,
            }}
          />
          <canvas
            ref={canvas}
            class="gantt-canvas"
            style={{ left: `${LABEL_W}px` }}
            aria-label="Gantt timeline"
            onPointerDown={bars.onPointerDown}
            onPointerMove={(e) => {
              bars.onPointerMove(e);
              const h = e.buttons === 0 ? bars.hit(e.clientX, e.clientY) : null;
              const row = h?.onBar && h.row?.kind === 'task' ? h.row : null;
              // Once per bar entered, so moving over one bar does not paint the chart again.
              const at = { x: e.clientX, y: e.clientY };
              setTip((prev) => (prev?.row.key === row?.key ? prev : row ? { row, ...at } : null));
            }}
            onPointerLeave={() => setTip(null)}
            onPointerUp={bars.onPointerUp}
            onDblClick={(e) => {
              const h = bars.hit(e.clientX, e.clientY);
              if (h?.row) openEdit(h.row);
            }}
          />
        </div>
        <div class="gantt-spacer" style={{ width: `${totalW}px`, height: `${totalH}px`, marginTop: `${-scroll.h}px` }} />
      </div>
      {tip && <BarTip row={tip.row} x={tip.x} y={tip.y} slack={slack?.get(tip.row.id)} />}
      {rowMenu && (
        <RowActions
          target={rowMenu.target}
          at={rowMenu.at}
          onClose={() => {
            // The keyboard comes back to the row whose menu it was.
            focusRow(`${rowMenu.target.kind[0]}${rowMenu.target.id}`);
            setRowMenu(null);
          }}
        />
      )}
      {planning && loaded && (
        <PlannerWizard scenarioId={props.scenarioId} projects={loaded.projects} onClose={() => setPlanning(false)} />
      )}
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

const days = (n: number) => `${n} workday${n === 1 ? '' : 's'}`;

// The hovered bar's name, dates and slack.
function BarTip(props: { row: Row; x: number; y: number; slack: TaskSlack | undefined }) {
  const { row, slack } = props;
  return (
    <div class="gantt-tip" role="tooltip" style={{ left: `${props.x + 14}px`, top: `${props.y + 16}px` }}>
      <strong>{row.name}</strong>
      {row.start !== null && (
        <div>
          {fmtDate(row.start)} → {fmtDate(row.end ?? row.start)}
        </div>
      )}
      {slack ? (
        slack.critical ? (
          <div class="tip-critical">Critical: no slack</div>
        ) : (
          <div>
            Slack: {days(slack.free)} free, {days(slack.total)} total
          </div>
        )
      ) : (
        <div class="muted">No slack figure (undated or in a dependency loop)</div>
      )}
    </div>
  );
}
