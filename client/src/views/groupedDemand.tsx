// The portfolio's demand against capacity per month, broken down by label, role or resource
// manager. Groups nobody shares stack up to the whole; groups that share people (labels) are
// drawn as one small chart each, since stacking would count those people twice.
import { useLoad } from '../load';
import { useStore } from '../store';
import { MONTHS, fmtPd } from '../ui';
import type { Month } from './capacity';
import { GROUPINGS, countingNote, loadAnswer, monthsRange, type Grouping, type LoadAnswer, type LoadGroup } from './loadModel';

const PALETTE = ['#53b1fd', '#fdb022', '#32d583', '#f670c7', '#9e77ed', '#2ed3b7', '#fd853a', '#98a2b3'];
const colorOf = (g: LoadGroup, i: number) => g.color ?? PALETTE[i % PALETTE.length];

export function GroupPicker(props: { value: Grouping; onChange: (g: Grouping) => void }) {
  return (
    <label class="inline group-picker">
      Break down by{' '}
      <select aria-label="Break down by" value={props.value} onChange={(e) => props.onChange(e.currentTarget.value as Grouping)}>
        {GROUPINGS.map((g) => (
          <option key={g.value} value={g.value}>
            {g.text}
          </option>
        ))}
      </select>
    </label>
  );
}

export function GroupedDemand(props: { scenarioId: number; from: Month; groupBy: Grouping }) {
  const version = useStore((s) => s.version);
  const range = monthsRange(props.from, 12);
  const loaded: LoadAnswer | null = useLoad(
    () => loadAnswer(props.scenarioId, range, 'month', props.groupBy, []),
    [props.scenarioId, version, range.start, props.groupBy],
  ).data;
  if (!loaded || loaded.group_by !== props.groupBy) return <p class="muted">Loading the groups…</p>;
  // A label nobody carries (one only projects have) is no group of people.
  const a: LoadAnswer = { ...loaded, groups: loaded.groups.filter((g) => g.people.length > 0) };
  return (
    <>
      <p class="muted">{countingNote(a)}</p>
      {a.groups_overlap ? <SmallMultiples a={a} /> : <Stacked a={a} />}
      <table class="data compact" aria-label="Free capacity per group and month">
        <thead>
          <tr>
            <th>Free (PD)</th>
            {a.periods.map((p) => (
              <th key={p.key} class="num">
                {MONTHS[p.month - 1]} {String(p.year).slice(2)}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {a.groups.map((g, gi) => (
            <tr key={g.key} data-group={g.key}>
              <th>
                <span class="swatch" style={{ background: colorOf(g, gi) }} />
                {g.name} <small class="muted">({g.people.length})</small>
              </th>
              {a.periods.map((p, i) => {
                const c = g.totals[i];
                return (
                  <td
                    key={p.key}
                    class={`num${c.free_pd < 0 ? ' neg' : ''}`}
                    data-month={p.key}
                    data-demand={c.plan_pd.toFixed(2)}
                    data-capacity={c.capacity_pd.toFixed(2)}
                    title={`${g.name}, ${MONTHS[p.month - 1]} ${p.year}: demand ${fmtPd(c.plan_pd)} PD, capacity ${fmtPd(c.capacity_pd)} PD`}
                  >
                    {fmtPd(c.free_pd)}
                  </td>
                );
              })}
            </tr>
          ))}
        </tbody>
      </table>
    </>
  );
}

const W = 900;
const H = 240;
const PAD = { l: 48, r: 12, t: 16, b: 28 };

// One bar a month with each group's demand stacked, the whole capacity as the line.
function Stacked(props: { a: LoadAnswer }) {
  const a = props.a;
  const n = a.periods.length;
  const max = Math.max(1, ...a.totals.map((t) => Math.max(t.plan_pd, t.capacity_pd)));
  const bw = (W - PAD.l - PAD.r) / n;
  const y = (v: number) => PAD.t + (H - PAD.t - PAD.b) * (1 - v / max);
  const capPts = a.totals.map((t, i) => `${PAD.l + bw * i + bw / 2},${y(t.capacity_pd)}`).join(' ');
  return (
    <>
      <svg viewBox={`0 0 ${W} ${H}`} role="img" aria-label="Demand per group and capacity per month" class="stacked-demand">
        {[0, 0.25, 0.5, 0.75, 1].map((f) => (
          <g key={f}>
            <line x1={PAD.l} x2={W - PAD.r} y1={y(f * max)} y2={y(f * max)} stroke="#eaecf0" />
            <text x={PAD.l - 6} y={y(f * max) + 4} text-anchor="end" font-size="11" fill="#667085">
              {Math.round(f * max)}
            </text>
          </g>
        ))}
        {a.periods.map((p, i) => {
          let base = 0;
          return (
            <g key={p.key}>
              {a.groups.map((g, gi) => {
                const v = g.totals[i].plan_pd;
                const top = y(base + v);
                const h = y(base) - top;
                base += v;
                return v > 0 ? (
                  <rect key={g.key} x={PAD.l + bw * i + bw * 0.18} y={top} width={bw * 0.64} height={Math.max(0, h)} fill={colorOf(g, gi)} data-group={g.key} data-month={p.key}>
                    <title>{`${g.name}, ${MONTHS[p.month - 1]} ${p.year}: demand ${fmtPd(v)} PD of ${fmtPd(g.totals[i].capacity_pd)} PD`}</title>
                  </rect>
                ) : null;
              })}
              <text x={PAD.l + bw * i + bw / 2} y={H - 10} text-anchor="middle" font-size="11" fill="#475467">
                {MONTHS[p.month - 1]}
              </text>
            </g>
          );
        })}
        <polyline points={capPts} fill="none" stroke="#101828" stroke-width="2" />
      </svg>
      <p class="legend">
        {a.groups.map((g, gi) => (
          <span key={g.key}>
            <i style={{ background: colorOf(g, gi) }} /> {g.name}
          </span>
        ))}
        <span>
          <i style={{ background: '#101828', height: '2px' }} /> capacity of everyone
        </span>
      </p>
    </>
  );
}

// A small chart a group: its demand as bars, its capacity as the line, on a shared scale.
function SmallMultiples(props: { a: LoadAnswer }) {
  const a = props.a;
  const max = Math.max(1, ...a.groups.flatMap((g) => g.totals.map((t) => Math.max(t.plan_pd, t.capacity_pd))));
  const w = 280;
  const h = 120;
  const pad = { l: 6, r: 6, t: 8, b: 16 };
  const bw = (w - pad.l - pad.r) / a.periods.length;
  const y = (v: number) => pad.t + (h - pad.t - pad.b) * (1 - v / max);
  return (
    <div class="small-multiples">
      {a.groups.map((g, gi) => (
        <figure key={g.key} data-group={g.key}>
          <figcaption>
            <span class="swatch" style={{ background: colorOf(g, gi) }} />
            <strong>{g.name}</strong> <small class="muted">{g.people.length} people{g.shared_people ? `, ${g.shared_people} shared` : ''}</small>
          </figcaption>
          <svg viewBox={`0 0 ${w} ${h}`} role="img" aria-label={`Demand and capacity of ${g.name}`}>
            {a.periods.map((p, i) => {
              const t = g.totals[i];
              return (
                <rect key={p.key} x={pad.l + bw * i + bw * 0.15} y={y(t.plan_pd)} width={bw * 0.7} height={Math.max(0, h - pad.b - y(t.plan_pd))} fill={t.plan_pd > t.capacity_pd ? '#f97066' : colorOf(g, gi)} data-month={p.key}>
                  <title>{`${g.name}, ${MONTHS[p.month - 1]} ${p.year}: demand ${fmtPd(t.plan_pd)} PD, capacity ${fmtPd(t.capacity_pd)} PD`}</title>
                </rect>
              );
            })}
            <polyline points={g.totals.map((t, i) => `${pad.l + bw * i + bw / 2},${y(t.capacity_pd)}`).join(' ')} fill="none" stroke="#101828" stroke-width="1.5" />
            {a.periods.map((p, i) => (i % 3 === 0 ? (
              <text key={p.key} x={pad.l + bw * i + bw / 2} y={h - 3} text-anchor="middle" font-size="10" fill="#667085">
                {MONTHS[p.month - 1]}
              </text>
            ) : null))}
          </svg>
        </figure>
      ))}
    </div>
  );
}
