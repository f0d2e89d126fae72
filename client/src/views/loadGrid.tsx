// The heatmap of the load answer: months or weeks, people under their groups' header rows with
// the groups' totals, and a first row with everyone counted once. Rows are virtualised like the
// plain heatmap's.
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { fmtPd } from '../ui';
import { loadBand, type Month } from './capacity';
import {
  GROUPINGS,
  countingNote,
  loadRows,
  pctText,
  periodHead,
  periodMonth,
  periodText,
  type LoadAnswer,
  type LoadCell,
  type LoadPeriod,
  type Grouping,
} from './loadModel';

const ROW_H = 30;

export function gridColumns(count: number) {
  return `260px repeat(${count}, minmax(56px, 1fr))`;
}

export function cellTitle(who: string, p: LoadPeriod, c: LoadCell, people?: number) {
  const free = c.capacity_pd - c.plan_pd;
  return (
    `${who}, ${periodText(p)}: ${fmtPd(c.plan_pd)} of ${fmtPd(c.capacity_pd)} PD, ${fmtPd(free)} PD free` +
    (c.absent_days ? `, ${fmtPd(c.absent_days)} days absent` : '') +
    (people !== undefined && c.over ? `, ${c.over} of ${people} over` : '')
  );
}

export function LoadGrid(props: {
  answer: LoadAnswer;
  filter: string;
  picked: { emp: number; month: Month } | null;
  onPick: (emp: number, month: Month) => void;
}) {
  const a = props.answer;
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(600);
  const scroller = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setHeight(el.clientHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const [closed, setClosed] = useState<ReadonlySet<string>>(new Set());
  const toggle = (key: string) => {
    const next = new Set(closed);
    if (!next.delete(key)) next.add(key);
    setClosed(next);
  };
  const rows = useMemo(() => loadRows(a, props.filter, closed), [a, props.filter, closed]);
  const cols = gridColumns(a.periods.length);
  const first = Math.max(0, Math.floor(scrollTop / ROW_H) - 3);
  const last = Math.min(rows.length, Math.ceil((scrollTop + height) / ROW_H) + 3);
  const note = countingNote(a);

  const totalCell = (c: LoadCell, p: LoadPeriod, who: string, people: number, group: string) => (
    <div
      key={p.key}
      class={`hm-total cell-${loadBand(c.plan_pd, c.capacity_pd)}`}
      data-group={group}
      data-period={p.key}
      data-plan={c.plan_pd.toFixed(2)}
      data-capacity={c.capacity_pd.toFixed(2)}
      title={cellTitle(who, p, c, people)}
    >
      {pctText(c)}
      {c.over > 0 && <small> ▲{c.over}</small>}
    </div>
  );

  return (
    <div class="heatmap load-grid" ref={scroller} onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
      <div class="hm-head" style={{ gridTemplateColumns: cols }}>
        <div>Person</div>
        {a.periods.map((p) => {
          const h = periodHead(p);
          return (
            <div key={p.key} data-period={p.key}>
              {h.main}
              {h.sub && <small class="hm-sub">{h.sub}</small>}
            </div>
          );
        })}
      </div>
      <div class="hm-row hm-everyone" style={{ position: 'relative', gridTemplateColumns: cols }}>
        <div class="hm-name" title={note}>
          <strong>Everyone</strong>
          <small>{a.people.length} people</small>
        </div>
        {a.periods.map((p, i) => totalCell(a.totals[i], p, 'Everyone', a.people.length, 'all'))}
      </div>
      <div style={{ height: `${rows.length * ROW_H}px`, position: 'relative' }}>
        {rows.slice(first, last).map((r, k) => {
          const top = `${(first + k) * ROW_H}px`;
          if (r.kind === 'group') {
            const g = r.group;
            return (
              <div key={r.key} class="hm-row hm-group" data-group={g.key} style={{ top, gridTemplateColumns: cols }}>
                <div class="hm-name" title={g.shared_people ? `${g.shared_people} of them also counted in another group` : ''}>
                  <span>
                    <button
                      class="icon hm-toggle"
                      aria-expanded={!closed.has(g.key)}
                      aria-label={`${closed.has(g.key) ? 'Open' : 'Close'} ${g.name}`}
                      onClick={() => toggle(g.key)}
                    >
                      {closed.has(g.key) ? '▸' : '▾'}
                    </button>
                    {g.color && <span class="swatch" style={{ background: g.color }} />}
                    <strong>{g.name}</strong>
                  </span>
                  <small>
                    {r.size} {r.size === 1 ? 'person' : 'people'}
                    {g.shared_people ? ` · ${g.shared_people} shared` : ''}
                  </small>
                </div>
                {a.periods.map((p, i) => totalCell(g.totals[i], p, g.name, r.size, g.key))}
              </div>
            );
          }
          const e = r.person;
          return (
            <div key={r.key} class="hm-row" style={{ top, gridTemplateColumns: cols }}>
              <div class={`hm-name${r.group ? ' in-group' : ''}`} title={e.role ?? ''}>
                {e.name}
                <small>{e.capacity ?? 100}%</small>
              </div>
              {a.periods.map((p, i) => {
                const c = e.cells[i];
                const band = loadBand(c.plan_pd, c.capacity_pd);
                const month = periodMonth(p);
                const isPicked = props.picked?.emp === e.id && props.picked.month.y === month.y && props.picked.month.m === month.m;
                return (
                  <button
                    key={p.key}
                    class={`hm-cell cell-${band}${c.absent_days ? ' absent' : ''}${isPicked ? ' picked' : ''}`}
                    data-emp={e.id}
                    data-period={p.key}
                    data-band={band}
                    title={cellTitle(e.name, p, c)}
                    onClick={() => props.onPick(e.id, month)}
                  >
                    {pctText(c)}
                  </button>
                );
              })}
            </div>
          );
        })}
      </div>
      {rows.length === 0 && <p class="muted pad">Nobody to show.</p>}
      {note && <p class="muted pad load-note">{note}</p>}
    </div>
  );
}

// "Group by" (with the labels forming the groups when grouped by label) and the Month/Week zoom.
export function LoadControls(props: {
  zoom: 'month' | 'week';
  onZoom: (z: 'month' | 'week') => void;
  groupBy: Grouping;
  onGroupBy: (g: Grouping) => void;
  labels: { id: number; name: string; color?: string | null }[];
  labelIds: number[];
  onLabelIds: (ids: number[]) => void;
}) {
  const picked = new Set(props.labelIds);
  return (
    <span class="load-controls">
      <span class="seg" role="group" aria-label="Zoom">
        {(['month', 'week'] as const).map((z) => (
          <button key={z} class={props.zoom === z ? 'on' : ''} aria-pressed={props.zoom === z} onClick={() => props.onZoom(z)}>
            {z === 'month' ? 'Month' : 'Week'}
          </button>
        ))}
      </span>
      <label class="inline">
        Group by{' '}
        <select aria-label="Group by" value={props.groupBy} onChange={(e) => props.onGroupBy(e.currentTarget.value as Grouping)}>
          {GROUPINGS.map((g) => (
            <option key={g.value} value={g.value}>
              {g.text}
            </option>
          ))}
        </select>
      </label>
      {props.groupBy === 'label' && props.labels.length > 0 && (
        <details class="label-pick">
          <summary>{props.labelIds.length ? `${props.labelIds.length} labels` : 'All labels'}</summary>
          <div class="label-pick-list">
            {props.labels.map((l) => (
              <label key={l.id} class="check">
                <input
                  type="checkbox"
                  checked={picked.has(l.id)}
                  onChange={(e) => {
                    const next = new Set(picked);
                    if (e.currentTarget.checked) next.add(l.id);
                    else next.delete(l.id);
                    props.onLabelIds([...next].sort((x, y) => x - y));
                  }}
                />{' '}
                <span class="swatch" style={{ background: l.color ?? '#06b6d4' }} /> {l.name}
              </label>
            ))}
            <small class="muted">None ticked: every label is a group.</small>
          </div>
        </details>
      )}
    </span>
  );
}
