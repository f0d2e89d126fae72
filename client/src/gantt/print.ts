// The Gantt on paper: the rows shown and the time range in view, cut into landscape pages. A plan
// taller than a page continues on the next with the header again; a range wider than a page is
// split into slices, each with the row names repeated. Each page's timeline is painted by the same
// chart code onto its own canvas and placed as an image, so the browser's print dialog and its
// "Save as PDF" see ordinary page content.
import { fmtDate, type Day } from '../dates';
import { Chart, HEADER_H, PX_PER_DAY, ROW_H, type ChartInput } from './chart';

// A4 landscape at 96 px per inch with 10 mm margins, less a line for the page title.
export const PAGE_W = 1047;
export const PAGE_H = 718;
const TITLE_H = 26;
export const NAMES_W = 250;
export const ROWS_PER_PAGE = Math.floor((PAGE_H - TITLE_H - HEADER_H) / ROW_H);

export interface PrintRange {
  first: Day; // first day shown
  last: Day; // last day shown
}

export interface PrintPage {
  rowFrom: number;
  rowTo: number; // exclusive
  dayFrom: Day;
  dayTo: Day; // inclusive
}

// Rows first, then time: pages read down the plan for one slice of time, then the next slice.
export function paginate(rowCount: number, range: PrintRange, pxPerDay: number): PrintPage[] {
  // As many slices as the range needs, of even width: a range a little wider than a page gives two
  // half-filled pages, not a full one and a nearly empty one.
  const fits = Math.max(1, Math.floor((PAGE_W - NAMES_W) / pxPerDay));
  const total = Math.max(1, range.last - range.first + 1);
  const daysPerSlice = Math.ceil(total / Math.ceil(total / fits));
  const pages: PrintPage[] = [];
  for (let d = range.first; d <= range.last; d += daysPerSlice) {
    const dayTo = Math.min(range.last, d + daysPerSlice - 1);
    for (let r = 0; r < Math.max(1, rowCount); r += ROWS_PER_PAGE)
      pages.push({ rowFrom: r, rowTo: Math.min(rowCount, r + ROWS_PER_PAGE), dayFrom: d, dayTo });
  }
  return pages;
}

function pageImage(input: ChartInput, page: PrintPage): { src: string; width: number; height: number } {
  const ppd = PX_PER_DAY[input.zoom];
  const canvas = document.createElement('canvas');
  const chart = new Chart(canvas);
  const width = Math.ceil((page.dayTo - page.dayFrom + 1) * ppd);
  const height = HEADER_H + (page.rowTo - page.rowFrom) * ROW_H;
  chart.resize(width, height);
  chart.draw(
    { ...input, selected: null, preview: null },
    { width, height, scrollLeft: (page.dayFrom - input.origin) * ppd, scrollTop: page.rowFrom * ROW_H },
  );
  return { src: canvas.toDataURL('image/png'), width, height };
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Builds the pages into `.print-root` (replacing an earlier one) and answers how many there are.
export function renderPrintPages(input: ChartInput, range: PrintRange, title: string): number {
  document.querySelector('.print-root')?.remove();
  const pages = paginate(input.rows.length, range, PX_PER_DAY[input.zoom]);
  const root = el('div', 'print-root');
  root.setAttribute('aria-hidden', 'true');
  pages.forEach((p, i) => {
    const page = el('section', 'print-page');
    page.appendChild(
      el('div', 'print-title', `${title} · ${fmtDate(p.dayFrom)} – ${fmtDate(p.dayTo)} · page ${i + 1} of ${pages.length}`),
    );
    const body = el('div', 'print-body');
    const names = el('div', 'print-names');
    names.appendChild(el('div', 'print-names-head', 'Name'));
    for (let r = p.rowFrom; r < p.rowTo; r++) {
      const row = input.rows[r];
      const n = el('div', `print-name kind-${row.kind}`, row.name);
      n.style.paddingLeft = `${6 + row.depth * 14}px`;
      names.appendChild(n);
    }
    const img = el('img', 'print-timeline');
    const shot = pageImage(input, p);
    img.src = shot.src;
    img.style.width = `${shot.width}px`;
    img.style.height = `${shot.height}px`;
    img.alt = '';
    body.append(names, img);
    page.appendChild(body);
    root.appendChild(page);
  });
  document.body.appendChild(root);
  return pages.length;
}

export function printGantt(input: ChartInput, range: PrintRange, title: string) {
  renderPrintPages(input, range, title);
  const done = () => {
    document.querySelector('.print-root')?.remove();
    window.removeEventListener('afterprint', done);
  };
  window.addEventListener('afterprint', done);
  window.print();
}
