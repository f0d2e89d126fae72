// Draws the timeline of the Gantt on one canvas the size of the viewport: only the rows and days
// in view are painted, so a plan of ten thousand tasks costs what one screen of it costs.
import { fmtDate, isWorkday, todayDay, weekday, ymd, type Day } from '../dates';
import { MONTHS } from '../ui';
import type { Row } from './model';

export const ROW_H = 28;
export const HEADER_H = 46;

export type Zoom = 'week' | 'month' | 'quarter';
export const PX_PER_DAY: Record<Zoom, number> = { week: 30, month: 8, quarter: 2.5 };

export interface Preview {
  key: string;
  start: Day;
  end: Day;
}

export interface ChartInput {
  rows: Row[];
  rowIndex: Map<string, number>;
  edges: Array<[number, number]>;
  origin: Day; // the day at x = 0 of the timeline
  days: number;
  zoom: Zoom;
  includeWeekends: boolean;
  holidays: Set<Day>;
  selected: string | null;
  preview: Preview | null;
  // The pinned baseline's dates by row key, drawn as thin ghost bars under the live ones.
  baseline: Map<string, { start: Day; end: Day }> | null;
  // Task ids drawn as critical (null: the highlight is off).
  critical: Set<number> | null;
}

const CRITICAL = '#dc2626';

export interface Viewport {
  width: number;
  height: number;
  scrollLeft: number;
  scrollTop: number;
}

const css = (name: string, fallback: string) =>
  getComputedStyle(document.documentElement).getPropertyValue(name).trim() || fallback;

export class Chart {
  private ctx: CanvasRenderingContext2D;
  private dpr = 1;
  lastPaintMs = 0;
  paints = 0;
  // Links between two critical tasks drawn in the last paint (red, over the grey ones).
  criticalLinks = 0;

  constructor(private canvas: HTMLCanvasElement) {
    this.ctx = canvas.getContext('2d', { alpha: false })!;
  }

  resize(width: number, height: number) {
    this.dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.floor(width * this.dpr));
    const h = Math.max(1, Math.floor(height * this.dpr));
    if (this.canvas.width !== w || this.canvas.height !== h) {
      this.canvas.width = w;
      this.canvas.height = h;
      this.canvas.style.width = `${width}px`;
      this.canvas.style.height = `${height}px`;
    }
  }

  dayX(input: ChartInput, day: Day, vp: Viewport): number {
    return (day - input.origin) * PX_PER_DAY[input.zoom] - vp.scrollLeft;
  }

  rowY(index: number, vp: Viewport): number {
    return HEADER_H + index * ROW_H - vp.scrollTop;
  }

  barOf(input: ChartInput, r: Row): { start: Day; end: Day } | null {
    if (input.preview && input.preview.key === r.key) return input.preview;
    if (r.start === null) return null;
    return { start: r.start, end: r.end ?? r.start };
  }

  draw(input: ChartInput, vp: Viewport) {
    const t0 = performance.now();
    const { ctx } = this;
    const ppd = PX_PER_DAY[input.zoom];
    ctx.setTransform(this.dpr, 0, 0, this.dpr, 0, 0);
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, vp.width, vp.height);

    const firstDay = input.origin + Math.floor(vp.scrollLeft / ppd);
    const lastDay = input.origin + Math.ceil((vp.scrollLeft + vp.width) / ppd);
    const firstRow = Math.max(0, Math.floor(vp.scrollTop / ROW_H));
    const lastRow = Math.min(input.rows.length - 1, Math.ceil((vp.scrollTop + vp.height - HEADER_H) / ROW_H));

    // Non-working days, then alternating month bands when days are too narrow to shade.
    if (!input.includeWeekends && ppd >= 4) {
      ctx.fillStyle = '#f1f3f6';
      for (let d = firstDay; d <= lastDay; d++) {
        if (!isWorkday(d, false)) ctx.fillRect(this.dayX(input, d, vp), HEADER_H, ppd, vp.height);
      }
    }
    // Public holidays, when a holiday country is configured.
    if (input.holidays.size && ppd >= 2) {
      ctx.fillStyle = '#fdeceb';
      for (let d = firstDay; d <= lastDay; d++) {
        if (input.holidays.has(d)) ctx.fillRect(this.dayX(input, d, vp), HEADER_H, Math.max(ppd, 2), vp.height);
      }
    }
    // Row stripes for project and epic rows.
    for (let i = firstRow; i <= lastRow; i++) {
      const r = input.rows[i];
      const y = this.rowY(i, vp);
      if (r.kind === 'project') {
        ctx.fillStyle = 'rgba(15, 23, 42, 0.045)';
        ctx.fillRect(0, y, vp.width, ROW_H);
      }
      if (input.selected === r.key) {
        ctx.fillStyle = 'rgba(37, 99, 235, 0.10)';
        ctx.fillRect(0, y, vp.width, ROW_H);
      }
    }
    this.drawGrid(input, vp, firstDay, lastDay);

    // Today.
    const tx = this.dayX(input, todayDay(), vp) + ppd / 2;
    if (tx >= 0 && tx <= vp.width) {
      ctx.strokeStyle = '#dc2626';
      ctx.lineWidth = 1.5;
      ctx.beginPath();
      ctx.moveTo(tx, HEADER_H);
      ctx.lineTo(tx, vp.height);
      ctx.stroke();
    }

    this.drawArrows(input, vp, firstRow, lastRow);

    ctx.font = '12px system-ui, sans-serif';
    ctx.textBaseline = 'middle';
    for (let i = firstRow; i <= lastRow; i++) this.drawBar(input, input.rows[i], i, vp);

    this.drawHeader(input, vp, firstDay, lastDay);
    this.lastPaintMs = performance.now() - t0;
    this.paints++;
  }

  private drawGrid(input: ChartInput, vp: Viewport, firstDay: Day, lastDay: Day) {
    const { ctx } = this;
    ctx.strokeStyle = '#e5e7eb';
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (let d = firstDay; d <= lastDay; d++) {
      const { d: dom, m } = ymd(d);
      const boundary =
        input.zoom === 'week' ? weekday(d) === 0 : input.zoom === 'month' ? dom === 1 : dom === 1 && (m - 1) % 3 === 0;
      if (!boundary) continue;
      const x = Math.round(this.dayX(input, d, vp)) + 0.5;
      ctx.moveTo(x, HEADER_H);
      ctx.lineTo(x, vp.height);
    }
    ctx.stroke();
  }

  private drawHeader(input: ChartInput, vp: Viewport, firstDay: Day, lastDay: Day) {
    const { ctx } = this;
    const ppd = PX_PER_DAY[input.zoom];
    ctx.fillStyle = '#f8fafc';
    ctx.fillRect(0, 0, vp.width, HEADER_H);
    ctx.strokeStyle = '#d0d5dd';
    ctx.beginPath();
    ctx.moveTo(0, HEADER_H - 0.5);
    ctx.lineTo(vp.width, HEADER_H - 0.5);
    ctx.moveTo(0, 22.5);
    ctx.lineTo(vp.width, 22.5);
    ctx.stroke();
    ctx.fillStyle = '#344054';
    ctx.font = '600 12px system-ui, sans-serif';
    ctx.textBaseline = 'middle';
    // Upper band: months (years in quarter zoom); a label sticks to the left edge while its period is in view.
    {
      const f = ymd(firstDay);
      let y = f.y;
      let m = input.zoom === 'quarter' ? 1 : f.m;
      for (;;) {
        const start = Math.round(Date.UTC(y, m - 1, 1) / 86400000);
        if (start > lastDay) break;
        const ny = input.zoom === 'quarter' ? y + 1 : m === 12 ? y + 1 : y;
        const nm = input.zoom === 'quarter' ? 1 : m === 12 ? 1 : m + 1;
        const next = Math.round(Date.UTC(ny, nm - 1, 1) / 86400000);
        const x = this.dayX(input, start, vp);
        const xe = this.dayX(input, next, vp);
        ctx.fillStyle = '#d0d5dd';
        ctx.fillRect(Math.round(x), 0, 1, 22);
        const text = input.zoom === 'quarter' ? String(y) : `${MONTHS[m - 1]} ${y}`;
        const tw = ctx.measureText(text).width;
        const tx = Math.min(Math.max(x + 6, 6), xe - tw - 6);
        ctx.fillStyle = '#344054';
        if (xe - x > tw + 8) ctx.fillText(text, tx, 11);
        y = ny;
        m = nm;
      }
    }
    // Lower band: days, ISO weeks or quarters/months.
    ctx.font = '11px system-ui, sans-serif';
    ctx.fillStyle = '#667085';
    for (let day = firstDay; day <= lastDay; day++) {
      const x = this.dayX(input, day, vp);
      const { m, d: dom } = ymd(day);
      if (input.zoom === 'week') {
        ctx.fillText(String(dom), x + ppd / 2 - (dom > 9 ? 6 : 3), 34);
      } else if (input.zoom === 'month') {
        if (weekday(day) === 0) ctx.fillText(String(dom), x + 2, 34);
      } else if (dom === 1) {
        ctx.fillText(MONTHS[m - 1].slice(0, 1), x + 2, 34);
      }
    }
  }

  // The dependency edges as pairs of row indexes, worked out once per change of rows: a paint
  // while scrolling then walks plain numbers instead of looking up ten thousand keys.
  private edgeCache: { edges: ChartInput['edges']; rowIndex: ChartInput['rowIndex']; pairs: Int32Array } | null = null;
  private edgeRows(input: ChartInput): Int32Array {
    const c = this.edgeCache;
    if (c && c.edges === input.edges && c.rowIndex === input.rowIndex) return c.pairs;
    const out = new Int32Array(input.edges.length * 2);
    let n = 0;
    for (const [pred, succ] of input.edges) {
      const pi = input.rowIndex.get(`t${pred}`);
      const si = input.rowIndex.get(`t${succ}`);
      if (pi === undefined || si === undefined) continue;
      out[n++] = pi;
      out[n++] = si;
    }
    const pairs = out.subarray(0, n);
    this.edgeCache = { edges: input.edges, rowIndex: input.rowIndex, pairs };
    return pairs;
  }

  // All arrows go into one path and all heads into another, and the successors of one
  // predecessor share one vertical run: a fan-out of a thousand successors costs a few strokes.
  private drawArrows(input: ChartInput, vp: Viewport, firstRow: number, lastRow: number) {
    const { ctx } = this;
    const ppd = PX_PER_DAY[input.zoom];
    const step = Math.max(6, Math.min(12, ppd));
    const clampY = (y: number) => Math.max(-10, Math.min(vp.height + 10, y));
    const visibleY = (y: number) => y >= -10 && y <= vp.height + 10;
    const lines = new Path2D();
    const heads = new Path2D();
    // A link from a critical task to a critical task is part of the chain: drawn again in red.
    const critLines = new Path2D();
    const critHeads = new Path2D();
    const isCritical = (i: number) => {
      const r = input.rows[i];
      return r.kind === 'task' && !!input.critical?.has(r.id);
    };
    this.criticalLinks = 0;
    const runs = new Map<number, { x1: number; y1: number; lo: number; hi: number }>();
    const pairs = this.edgeRows(input);
    for (let k = 0; k < pairs.length; k += 2) {
      const pi = pairs[k];
      const si = pairs[k + 1];
      if ((pi < firstRow && si < firstRow) || (pi > lastRow && si > lastRow)) continue;
      const pr = this.barOf(input, input.rows[pi]);
      const sr = this.barOf(input, input.rows[si]);
      if (!pr || !sr) continue;
      const x1 = this.dayX(input, pr.end + 1, vp);
      const y1 = this.rowY(pi, vp) + ROW_H / 2;
      const x2 = this.dayX(input, sr.start, vp);
      const y2 = this.rowY(si, vp) + ROW_H / 2;
      if (Math.max(x1, x2) < -20 || Math.min(x1, x2) > vp.width + 20) continue;
      const crit = isCritical(pi) && isCritical(si);
      if (crit) this.criticalLinks++;
      if (x2 - step >= x1 + step) {
        if (crit) {
          critLines.moveTo(x1, y1);
          critLines.lineTo(x1 + step, y1);
          critLines.lineTo(x1 + step, clampY(y2));
          if (visibleY(y2)) critLines.lineTo(x2 - 2, y2);
        }
        const run = runs.get(pi);
        if (!run) runs.set(pi, { x1, y1, lo: Math.min(y1, y2), hi: Math.max(y1, y2) });
        else {
          run.lo = Math.min(run.lo, y2);
          run.hi = Math.max(run.hi, y2);
        }
        if (visibleY(y2)) {
          lines.moveTo(x1 + step, y2);
          lines.lineTo(x2 - 2, y2);
        }
      } else {
        // The successor starts before the predecessor's end: go round below the predecessor.
        const ym = y1 + (y2 > y1 ? ROW_H / 2 : -ROW_H / 2);
        if (crit) {
          critLines.moveTo(x1, y1);
          critLines.lineTo(x1 + step, y1);
          critLines.lineTo(x1 + step, ym);
          critLines.lineTo(x2 - step, ym);
          critLines.lineTo(x2 - step, clampY(y2));
          if (visibleY(y2)) critLines.lineTo(x2 - 2, y2);
        }
        lines.moveTo(x1, y1);
        lines.lineTo(x1 + step, y1);
        lines.lineTo(x1 + step, ym);
        lines.lineTo(x2 - step, ym);
        lines.moveTo(x2 - step, clampY(ym));
        lines.lineTo(x2 - step, clampY(y2));
        if (visibleY(y2)) {
          lines.moveTo(x2 - step, y2);
          lines.lineTo(x2 - 2, y2);
        }
      }
      if (visibleY(y2)) {
        const h = crit ? critHeads : heads;
        h.moveTo(x2, y2);
        h.lineTo(x2 - 6, y2 - 4);
        h.lineTo(x2 - 6, y2 + 4);
        h.closePath();
      }
    }
    for (const r of runs.values()) {
      if (visibleY(r.y1)) {
        lines.moveTo(r.x1, r.y1);
        lines.lineTo(r.x1 + step, r.y1);
      }
      lines.moveTo(r.x1 + step, clampY(r.lo));
      lines.lineTo(r.x1 + step, clampY(r.hi));
    }
    ctx.strokeStyle = '#98a2b3';
    ctx.fillStyle = '#98a2b3';
    ctx.lineWidth = 1.2;
    ctx.stroke(lines);
    ctx.fill(heads);
    if (this.criticalLinks) {
      ctx.strokeStyle = CRITICAL;
      ctx.fillStyle = CRITICAL;
      ctx.lineWidth = 1.6;
      ctx.stroke(critLines);
      ctx.fill(critHeads);
    }
  }

  private drawBar(input: ChartInput, r: Row, i: number, vp: Viewport) {
    const ghost = input.baseline?.get(r.key);
    if (ghost) this.drawGhost(input, ghost, i, vp);
    const bar = this.barOf(input, r);
    if (!bar) return;
    const { ctx } = this;
    const ppd = PX_PER_DAY[input.zoom];
    const y = this.rowY(i, vp);
    const x = this.dayX(input, bar.start, vp);
    const w = Math.max((bar.end - bar.start + 1) * ppd, 2);
    if (x > vp.width || x + w < -400) return;
    const cy = y + ROW_H / 2;
    const dragging = input.preview?.key === r.key;
    const critical = r.kind === 'task' && !!input.critical?.has(r.id);
    if (r.milestone) {
      const s = 7;
      const mx = x + ppd / 2;
      ctx.fillStyle = dragging ? '#1d4ed8' : critical ? CRITICAL : '#111827';
      ctx.beginPath();
      ctx.moveTo(mx, cy - s);
      ctx.lineTo(mx + s, cy);
      ctx.lineTo(mx, cy + s);
      ctx.lineTo(mx - s, cy);
      ctx.closePath();
      ctx.fill();
      this.label(r.name, mx + s + 4, cy, '#111827');
      return;
    }
    if (r.kind === 'project' || r.kind === 'epic') {
      const h = r.kind === 'project' ? 8 : 10;
      ctx.fillStyle = r.kind === 'project' ? '#344054' : r.color;
      ctx.globalAlpha = r.kind === 'epic' ? 0.85 : 1;
      ctx.fillRect(x, cy - h / 2, w, h);
      // End caps show the envelope.
      ctx.beginPath();
      ctx.moveTo(x, cy + h / 2);
      ctx.lineTo(x + 5, cy + h / 2);
      ctx.lineTo(x, cy + h / 2 + 5);
      ctx.moveTo(x + w, cy + h / 2);
      ctx.lineTo(x + w - 5, cy + h / 2);
      ctx.lineTo(x + w, cy + h / 2 + 5);
      ctx.fill();
      ctx.globalAlpha = 1;
      this.label(r.name, x + w + 6, cy, '#344054');
      return;
    }
    const h = 18;
    const top = cy - h / 2;
    const color = critical ? CRITICAL : r.color;
    ctx.fillStyle = color;
    ctx.globalAlpha = dragging ? 0.75 : 0.35;
    this.roundRect(x, top, w, h, 4);
    ctx.fill();
    ctx.globalAlpha = 1;
    if (r.progress > 0) {
      ctx.fillStyle = color;
      ctx.save();
      this.roundRect(x, top, w, h, 4);
      ctx.clip();
      ctx.fillRect(x, top, (w * Math.min(100, r.progress)) / 100, h);
      ctx.restore();
    }
    ctx.strokeStyle = color;
    ctx.lineWidth = input.selected === r.key || dragging || critical ? 2 : 1;
    this.roundRect(x + 0.5, top + 0.5, w - 1, h - 1, 4);
    ctx.stroke();
    // Name inside when it fits, beside otherwise; while dragging, the dates it would get.
    const tw = ctx.measureText(r.name).width;
    if (tw + 12 < w) this.label(r.name, x + 6, cy, '#111827');
    else this.label(r.name, x + w + 6, cy, '#344054');
    if (dragging) {
      const text = `${fmtDate(bar.start)} → ${fmtDate(bar.end)}`;
      const tw2 = ctx.measureText(text).width + 12;
      ctx.fillStyle = '#101828';
      this.roundRect(x, top - 24, tw2, 20, 4);
      ctx.fill();
      this.label(text, x + 6, top - 14, '#ffffff');
    }
  }

  private drawGhost(input: ChartInput, g: { start: Day; end: Day }, i: number, vp: Viewport) {
    const ppd = PX_PER_DAY[input.zoom];
    const x = this.dayX(input, g.start, vp);
    const w = Math.max((g.end - g.start + 1) * ppd, 2);
    if (x > vp.width || x + w < 0) return;
    const y = this.rowY(i, vp) + ROW_H - 7;
    this.ctx.fillStyle = '#98a2b3';
    this.ctx.globalAlpha = 0.7;
    this.ctx.fillRect(x, y, w, 4);
    this.ctx.globalAlpha = 1;
  }

  private label(text: string, x: number, y: number, color: string) {
    this.ctx.fillStyle = color;
    this.ctx.fillText(text, x, y);
  }

  private roundRect(x: number, y: number, w: number, h: number, r: number) {
    const { ctx } = this;
    const rr = Math.min(r, w / 2, h / 2);
    ctx.beginPath();
    ctx.moveTo(x + rr, y);
    ctx.arcTo(x + w, y, x + w, y + h, rr);
    ctx.arcTo(x + w, y + h, x, y + h, rr);
    ctx.arcTo(x, y + h, x, y, rr);
    ctx.arcTo(x, y, x + w, y, rr);
    ctx.closePath();
  }
}
