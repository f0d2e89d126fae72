// Moving and resizing bars: by the mouse on the timeline, and by a workday from the keyboard.
// A move keeps a task's number of workdays, as the server's scheduler does for the tasks it
// pushes; only the resize handle changes a task's length.
import { useRef, useState } from 'preact/hooks';
import { api } from '../api/client';
import { fmtDay, moveKeepingWorkdays, nextWorkday, prevWorkday, type Day } from '../dates';
import { write } from '../store';
import { HEADER_H, ROW_H, type Preview } from './chart';
import type { GanttLoaded } from './data';
import { applyTaskUpdate, type Row } from './model';

interface Drag {
  row: Row;
  mode: 'move' | 'resize';
  startX: number;
  start: Day;
  end: Day;
  moved: boolean;
}

export interface Viewport {
  width: number;
  height: number;
  scrollLeft: number;
  scrollTop: number;
}

export interface DragDeps {
  canvas: { current: HTMLCanvasElement | null };
  rows: Row[];
  origin: Day;
  ppd: number;
  includeWeekends: boolean;
  viewport: () => Viewport;
  select: (key: string) => void;
  setLoaded: (update: (prev: GanttLoaded | null) => GanttLoaded | null) => void;
  // The row as the latest answer left it (a key held down sends moves faster than they return).
  current: (key: string) => Row | undefined;
}

// Where a task, epic or project lands when moved by `delta` calendar days (mouse) or resized.
export function dropDates(row: Row, mode: 'move' | 'resize', start: Day, end: Day, delta: number, includeWeekends: boolean) {
  if (mode === 'resize') return { start, end: Math.max(start, end + delta) };
  if (row.kind !== 'task') return { start: start + delta, end: end + delta };
  return moveKeepingWorkdays(start, end, start + delta, includeWeekends);
}

export function useBarDrag(d: DragDeps) {
  const drag = useRef<Drag | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  // When the last drag's write was sent, for the benchmark's redraw figures.
  const pendingDrag = useRef<number | null>(null);

  const hit = (clientX: number, clientY: number) => {
    const rect = d.canvas.current!.getBoundingClientRect();
    const x = clientX - rect.left;
    const y = clientY - rect.top;
    if (y < HEADER_H) return null;
    const vp = d.viewport();
    const i = Math.floor((y + vp.scrollTop - HEADER_H) / ROW_H);
    const r = d.rows[i];
    if (!r || r.start === null) return { row: r ?? null, onBar: false, edge: false, x };
    const bx = (r.start - d.origin) * d.ppd - vp.scrollLeft;
    const bw = r.milestone ? d.ppd : ((r.end ?? r.start) - r.start + 1) * d.ppd;
    const pad = r.milestone ? 8 : 3;
    const onBar = x >= bx - pad && x <= bx + bw + pad;
    const edge = onBar && !r.milestone && r.kind === 'task' && x >= bx + bw - 8;
    return { row: r, onBar, edge, x };
  };

  // Stores new dates of a task and redraws from the answer, which lists every date the cascade
  // changed, instead of reloading the plan.
  const saveTask = async (r: Row, start: Day, end: Day) => {
    const res = await write(
      () => api.put('/api/tasks/{tid}', { path: { tid: r.id }, body: { start_date: fmtDay(start), end_date: fmtDay(end) } }),
      { reload: false },
    );
    if (res !== undefined) {
      pendingDrag.current = performance.now();
      d.setLoaded((prev) => prev && { ...prev, model: applyTaskUpdate(prev.model, res), arrivedAt: performance.now() });
    }
    return res;
  };

  const moveRow = async (r: Row, mode: 'move' | 'resize', start: Day, end: Day, delta: number) => {
    if (r.kind === 'task') {
      const to = dropDates(r, mode, start, end, delta, d.includeWeekends);
      return saveTask(r, to.start, to.end);
    }
    if (r.kind === 'epic') return write(() => api.post('/api/epics/{eid}/shift', { path: { eid: r.id }, body: { days: delta } }));
    return write(() => api.post('/api/projects/{pid}/shift', { path: { pid: r.id }, body: { days: delta } }));
  };

  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    const h = hit(e.clientX, e.clientY);
    if (!h || !h.row) return;
    d.select(h.row.key);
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
    const g = drag.current;
    const target = e.currentTarget as HTMLElement;
    if (!g) {
      const h = hit(e.clientX, e.clientY);
      target.style.cursor = h?.edge ? 'ew-resize' : h?.onBar ? 'grab' : 'default';
      return;
    }
    const delta = Math.round((e.clientX - g.startX) / d.ppd);
    if (Math.abs(e.clientX - g.startX) > 3) g.moved = true;
    target.style.cursor = g.mode === 'resize' ? 'ew-resize' : 'grabbing';
    const to = dropDates(g.row, g.mode, g.start, g.end, delta, d.includeWeekends);
    const p: Preview = { key: g.row.key, start: to.start, end: to.end };
    if (!preview || preview.start !== p.start || preview.end !== p.end || preview.key !== p.key) setPreview(p);
  };

  const onPointerUp = async (e: PointerEvent) => {
    const g = drag.current;
    drag.current = null;
    if (!g) return;
    const delta = Math.round((e.clientX - g.startX) / d.ppd);
    if (!g.moved || delta === 0) {
      setPreview(null);
      return;
    }
    if ((await moveRow(g.row, g.mode, g.start, g.end, delta)) === undefined) setPreview(null);
  };

  // One workday later or earlier from the keyboard; epics and projects move by a calendar day.
  // Moves run one after the other, each from where the one before left the row.
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const latest = useRef(d);
  latest.current = d;
  const nudge = (key: string, dir: -1 | 1) => {
    queue.current = queue.current.then(async () => {
      const dd = latest.current;
      const r = dd.current(key);
      if (!r || r.start === null) return;
      const end = r.end ?? r.start;
      if (r.kind !== 'task') return moveRow(r, 'move', r.start, end, dir);
      const newStart = dir > 0 ? nextWorkday(r.start, dd.includeWeekends) : prevWorkday(r.start, dd.includeWeekends);
      const to = moveKeepingWorkdays(r.start, end, newStart, dd.includeWeekends);
      return saveTask(r, to.start, to.end);
    });
    return queue.current;
  };

  return { hit, preview, setPreview, pendingDrag, onPointerDown, onPointerMove, onPointerUp, nudge };
}
