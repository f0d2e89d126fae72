// Browser benchmark on the 10 000-task / 300-employee plan: Gantt first paint, a scroll through
// the whole plan, a drag whose cascade moves 1 000 tasks, and the heatmap's first paint. Prints
// the figures; asserts only that each step completed.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test } from '@playwright/test';
import { startServer } from '../tests/support/server';

const here = dirname(fileURLToPath(import.meta.url));

test('views on a large plan', async ({ page }) => {
  const dir = mkdtempSync(join(tmpdir(), 'quorvin-bench-'));
  try {
    // The server creates the schema; the plan is written into it; the next start derives Plan.
    const first = await startServer({}, dir);
    // The welcome wizard of a new installation would cover the views being measured.
    await fetch(`${first.url}/api/onboarding/complete`, { method: 'POST' });
    await first.stop();
    const t0 = Date.now();
    execFileSync('python3', [join(here, 'dataset.py'), join(dir, 'quorvin.db')]);
    const server = await startServer({}, dir);
    const figures: Record<string, number | string> = { dataset_s: (Date.now() - t0) / 1000 };
    try {
      await page.goto(server.url + '/');
      await page.evaluate(() => localStorage.setItem('quorvin.scenario', '1'));

      // Gantt: navigation to the first complete paint.
      const nav = Date.now();
      await page.goto(server.url + '/#/gantt');
      await page.reload();
      await page.waitForFunction(() => (window as any).__qvGantt?.ready && (window as any).__qvGantt.firstPaintMs >= 0, null, {
        timeout: 120000,
      });
      figures.gantt_navigation_to_paint_ms = Date.now() - nav;
      const g = await page.evaluate(() => {
        const q = (window as any).__qvGantt;
        const res = performance.getEntriesByType('resource').filter((r) => r.name.includes('/api/gantt/'));
        return { firstPaintMs: q.firstPaintMs, tasks: q.taskCount, rows: q.rowCount, fetch: res.length ? res[res.length - 1].duration : -1 };
      });
      expect(g.tasks).toBe(10000);
      figures.gantt_tasks = g.tasks;
      figures.gantt_rows = g.rows;
      figures.gantt_fetch_ms = Math.round(g.fetch);
      figures.gantt_data_to_paint_ms = Math.round(g.firstPaintMs);

      // Scroll from top to bottom, one step per frame, counting slow frames and DOM size.
      const scroll = await page.evaluate(
        () =>
          new Promise<{ frames: number; over50: number; worst: number; maxDom: number; paintAvg: number }>((resolve) => {
            const el = document.querySelector('.gantt-scroller') as HTMLElement;
            const q = (window as any).__qvGantt;
            let last = performance.now();
            let frames = 0;
            let over50 = 0;
            let worst = 0;
            let maxDom = 0;
            let paintSum = 0;
            el.scrollTop = 0;
            const step = () => {
              const now = performance.now();
              const dt = now - last;
              last = now;
              if (frames > 0) {
                if (dt > 50) over50++;
                worst = Math.max(worst, dt);
                paintSum += q.lastPaintMs;
              }
              frames++;
              maxDom = Math.max(maxDom, document.getElementsByTagName('*').length);
              if (el.scrollTop + el.clientHeight >= el.scrollHeight - 2) {
                resolve({ frames, over50, worst, maxDom, paintAvg: paintSum / Math.max(1, frames - 1) });
                return;
              }
              el.scrollTop += 700;
              el.scrollLeft = (el.scrollLeft + 37) % 4000;
              requestAnimationFrame(step);
            };
            requestAnimationFrame(step);
          }),
      );
      figures.scroll_frames = scroll.frames;
      figures.scroll_frames_over_50ms = scroll.over50;
      figures.scroll_worst_frame_ms = Math.round(scroll.worst);
      figures.scroll_avg_canvas_paint_ms = Number(scroll.paintAvg.toFixed(2));
      figures.max_dom_elements = scroll.maxDom;

      // Drag task 1 a week later: its 1 000 successors move with it.
      await page.getByRole('button', { name: 'Week' }).click();
      await page.waitForFunction(() => (window as any).__qvGantt?.zoom === 'week');
      await page.evaluate(() => (window as any).__qvGantt.scrollToRow('t1'));
      await page.waitForFunction(() => {
        const b = (window as any).__qvGantt.barBox('t1');
        const c = document.querySelector('canvas.gantt-canvas')?.getBoundingClientRect();
        return !!b && !!c && b.x >= c.left && b.x + b.w <= c.right;
      });
      const bar = await page.evaluate(() => (window as any).__qvGantt.barBox('t1'));
      const ppd = await page.evaluate(() => (window as any).__qvGantt.ppd);
      const y = bar.y + bar.h / 2;
      const x = bar.x + bar.w / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      for (let i = 1; i <= 7; i++) await page.mouse.move(x + i * ppd, y);
      const dragStart = Date.now();
      await page.mouse.up();
      await page.waitForFunction(() => (window as any).__qvGantt.lastDragRedrawMs >= 0, null, { timeout: 120000 });
      figures.drag_release_to_redraw_ms = Date.now() - dragStart;
      const d = await page.evaluate(() => {
        const res = performance.getEntriesByType('resource').filter((r) => r.name.includes('/api/tasks/1'));
        const q = (window as any).__qvGantt;
        return { redraw: q.lastDragRedrawMs, reload: q.lastDragFetchMs, paint: q.lastDragDataToPaintMs, put: res.length ? res[res.length - 1].duration : -1 };
      });
      figures.drag_put_ms = Math.round(d.put);
      figures.drag_answer_to_redraw_ms = Math.round(d.redraw);
      figures.drag_reload_fetch_ms = Math.round(d.reload);
      figures.drag_data_to_paint_ms = Math.round(d.paint);
      const moved = await (await fetch(`${server.url}/api/tasks?project_id=1`)).json();
      figures.drag_successor_2_start = moved.find((t: any) => t.id === 2)?.start_date ?? '?';

      // Heatmap: navigation to first paint.
      const hnav = Date.now();
      await page.goto(server.url + '/#/utilization');
      await page.reload();
      await page.waitForFunction(() => (window as any).__qvHeatmap?.ready && (window as any).__qvHeatmap.firstPaintMs >= 0, null, {
        timeout: 400000,
      });
      figures.heatmap_navigation_to_paint_ms = Date.now() - hnav;
      const h = await page.evaluate(() => {
        const res = performance.getEntriesByType('resource').filter((r) => r.name.includes('/api/utilization/heatmap'));
        return { paint: (window as any).__qvHeatmap.firstPaintMs, fetch: res.length ? res[res.length - 1].duration : -1, dom: document.getElementsByTagName('*').length };
      });
      figures.heatmap_fetch_ms = Math.round(h.fetch);
      figures.heatmap_data_to_paint_ms = Math.round(h.paint);
      figures.heatmap_dom_elements = h.dom;
    } finally {
      await server.stop();
      console.log('BENCH ' + JSON.stringify(figures));
      for (const [k, v] of Object.entries(figures)) console.log(`${k.padEnd(34)} ${v}`);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
