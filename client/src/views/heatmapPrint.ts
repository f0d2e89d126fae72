// The heatmap on paper: every row of the view (not only those scrolled into sight), its group
// rows kept, over the months or weeks shown, cut into landscape pages the way the Gantt prints.
// Each page is a table with the column heads and the everyone row repeated; a group cut by a
// page break starts the next page again with its name. The pages are ordinary page content, so
// the print dialog and "Save as PDF" give the same pages.
import { loadBand } from './capacity';
import { cellTitle } from './loadGrid';
import { loadRows, pctText, periodHead, type LoadAnswer, type LoadCell, type LoadPeriod, type LoadRow } from './loadModel';

// A4 landscape at 96 px per inch with 10 mm margins (the Gantt's page), a title line and the
// two head rows.
const PAGE_W = 1047;
const PAGE_H = 718;
const TITLE_H = 26;
const HEAD_H = 2 * 26;
const FOOT_H = 20;
export const PRINT_ROW_H = 22;
const NAMES_W = 220;
// Sixteen weeks or twelve months fit one page's width.
const colWidth = (zoom: string) => (zoom === 'week' ? 50 : 64);
export const ROWS_PER_PAGE = Math.floor((PAGE_H - TITLE_H - HEAD_H - FOOT_H) / PRINT_ROW_H);

export interface HeatmapPage {
  rows: LoadRow[]; // a continued group's header first when the page starts inside it
  colFrom: number;
  colTo: number; // exclusive
}

// Rows first, then columns: the pages read down the people for one slice of periods.
export function paginateHeatmap(rows: LoadRow[], periods: number, zoom: string, groups: Map<string, LoadRow>): HeatmapPage[] {
  const perSlice = Math.max(1, Math.floor((PAGE_W - NAMES_W) / colWidth(zoom)));
  const chunks: LoadRow[][] = [];
  let page: LoadRow[] = [];
  for (const r of rows) {
    if (page.length === ROWS_PER_PAGE) {
      chunks.push(page);
      page = [];
    }
    if (!page.length && r.kind === 'person' && r.group) page.push(groups.get(r.group)!);
    // A group's head never ends a page alone: it moves to the next one with its people.
    if (r.kind === 'group' && page.length === ROWS_PER_PAGE - 1) {
      chunks.push(page);
      page = [];
    }
    page.push(r);
  }
  if (page.length || !chunks.length) chunks.push(page);
  const out: HeatmapPage[] = [];
  for (let c = 0; c < Math.max(1, periods); c += perSlice)
    for (const rowsOf of chunks) out.push({ rows: rowsOf, colFrom: c, colTo: Math.min(periods, c + perSlice) });
  return out;
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function cellTd(c: LoadCell, p: LoadPeriod, who: string, people?: number): HTMLTableCellElement {
  const td = el('td', `num cell-${loadBand(c.plan_pd, c.capacity_pd)}${c.absent_days ? ' absent' : ''}`, pctText(c));
  td.title = cellTitle(who, p, c, people);
  td.dataset.period = p.key;
  return td;
}

function nameTd(text: string, small: string, cls: string): HTMLTableCellElement {
  const td = el('td', `print-hm-name ${cls}`);
  td.appendChild(el('span', '', text));
  if (small) td.appendChild(el('small', '', small));
  return td;
}

function rangeText(periods: LoadPeriod[]): string {
  if (!periods.length) return '';
  const a = periodHead(periods[0]);
  const b = periodHead(periods[periods.length - 1]);
  return periods[0].week ? `${a.main} ${a.sub} – ${b.main} ${b.sub}` : `${a.main} – ${b.main}`;
}

// Builds the pages into `.print-root` (replacing an earlier one) and answers how many there are.
export function renderHeatmapPrint(a: LoadAnswer, filter: string, title: string): number {
  document.querySelector('.print-root')?.remove();
  const rows = loadRows(a, filter);
  const groups = new Map<string, LoadRow>();
  for (const r of rows) if (r.kind === 'group') groups.set(r.group.key, r);
  const pages = paginateHeatmap(rows, a.periods.length, a.zoom, groups);
  const root = el('div', 'print-root');
  root.setAttribute('aria-hidden', 'true');
  pages.forEach((pg, i) => {
    const periods = a.periods.slice(pg.colFrom, pg.colTo);
    const page = el('section', 'print-page print-heatmap');
    page.appendChild(el('div', 'print-title', `${title} · ${rangeText(periods)} · page ${i + 1} of ${pages.length}`));
    const table = el('table', `print-hm zoom-${a.zoom}`);
    const colgroup = el('colgroup', '');
    const nameCol = el('col', '');
    nameCol.style.width = `${NAMES_W}px`;
    colgroup.appendChild(nameCol);
    for (let k = 0; k < periods.length; k++) {
      const col = el('col', '');
      col.style.width = `${colWidth(a.zoom)}px`;
      colgroup.appendChild(col);
    }
    table.appendChild(colgroup);
    const thead = el('thead', '');
    const head = el('tr', 'print-hm-head');
    head.appendChild(el('th', 'print-hm-name', a.groups.length ? `Person, by ${a.group_by}` : 'Person'));
    for (const p of periods) {
      const h = periodHead(p);
      const th = el('th', 'num', h.main);
      if (h.sub) th.appendChild(el('small', '', h.sub));
      head.appendChild(th);
    }
    const everyone = el('tr', 'print-hm-everyone');
    everyone.appendChild(nameTd('Everyone', `${a.people.length} people`, ''));
    periods.forEach((p, k) => everyone.appendChild(cellTd(a.totals[pg.colFrom + k], p, 'Everyone', a.people.length)));
    thead.append(head, everyone);
    table.appendChild(thead);
    const tbody = el('tbody', '');
    pg.rows.forEach((r, k) => {
      const tr = el('tr', r.kind === 'group' ? 'print-hm-group' : 'print-hm-person');
      if (r.kind === 'group') {
        const continued = k === 0 && i > 0 && pages[i - 1].colFrom === pg.colFrom && pages[i - 1].rows.some((x) => x.kind === 'person' && x.group === r.group.key);
        tr.appendChild(nameTd(continued ? `${r.group.name} (continued)` : r.group.name, `${r.size} ${r.size === 1 ? 'person' : 'people'}`, ''));
        periods.forEach((p, j) => tr.appendChild(cellTd(r.group.totals[pg.colFrom + j], p, r.group.name, r.size)));
      } else {
        tr.appendChild(nameTd(r.person.name, `${r.person.capacity ?? 100}%`, r.group ? 'in-group' : ''));
        periods.forEach((p, j) => tr.appendChild(cellTd(r.person.cells[pg.colFrom + j], p, r.person.name)));
      }
      tbody.appendChild(tr);
    });
    table.appendChild(tbody);
    page.appendChild(table);
    const foot = el(
      'div',
      'print-foot',
      'Plan as a share of capacity after absences: green up to 100 %, amber over 100 %, red over 120 %. ' +
        (a.groups_overlap ? 'People with several labels are counted in each group; Everyone counts each person once.' : ''),
    );
    page.appendChild(foot);
    root.appendChild(page);
  });
  document.body.appendChild(root);
  return pages.length;
}

export function printHeatmap(a: LoadAnswer, filter: string, title: string) {
  renderHeatmapPrint(a, filter, title);
  const done = () => {
    document.querySelector('.print-root')?.remove();
    window.removeEventListener('afterprint', done);
  };
  window.addEventListener('afterprint', done);
  window.print();
}
