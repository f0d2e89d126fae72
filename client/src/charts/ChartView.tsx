// One chart drawn on a canvas by Chart.js, which is loaded on first use so the start of the app does
// not pay for it. The figures are also in the canvas's text alternative and a small table for
// readers that cannot see the drawing.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { ChartData } from './chartData';
import './charts.css';

type ChartModule = typeof import('chart.js');
let loading: Promise<ChartModule> | null = null;
function loadChartJs(): Promise<ChartModule> {
  loading ??= import('chart.js').then((m) => {
    m.Chart.register(...m.registerables);
    return m;
  });
  return loading;
}

const PALETTE = ['#2563eb', '#f59e0b', '#10b981', '#ef4444', '#8b5cf6', '#06b6d4', '#ec4899', '#84cc16', '#f97316', '#64748b'];

function config(chart: ChartData) {
  const round = chart.chart_type === 'pie' || chart.chart_type === 'doughnut';
  const stacked = chart.chart_type === 'stacked_bar';
  const type = stacked ? 'bar' : chart.chart_type;
  const datasets = chart.datasets.map((d, i) => {
    const colour = PALETTE[i % PALETTE.length];
    return {
      label: d.label,
      data: d.values,
      // A round chart colours its slices; the others one colour per series.
      backgroundColor: round ? chart.labels.map((_, j) => PALETTE[j % PALETTE.length]) : type === 'line' ? `${colour}33` : colour,
      borderColor: round ? '#fff' : colour,
      borderWidth: type === 'line' ? 2 : 1,
      fill: false,
      tension: 0.2,
    };
  });
  const axis = (title: string | null | undefined, stack: boolean) => ({ stacked: stack, title: { display: !!title, text: title ?? '' } });
  return {
    type,
    data: { labels: chart.labels, datasets },
    options: {
      responsive: true,
      maintainAspectRatio: false,
      animation: false as const,
      plugins: {
        title: { display: true, text: chart.title },
        legend: { display: round || chart.datasets.length > 1, position: 'bottom' as const },
      },
      scales: round ? {} : { x: axis(chart.x_label, stacked), y: { ...axis(chart.y_label, stacked), beginAtZero: true } },
    },
  };
}

export function describeChart(chart: ChartData): string {
  const series = chart.datasets.map((d) => `${d.label}: ${chart.labels.map((l, i) => `${l} ${d.values[i]}`).join(', ')}`).join('; ');
  return `${chart.title}. ${series}`;
}

export function ChartView(props: { chart: ChartData; height?: number }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [failed, setFailed] = useState(false);
  const key = JSON.stringify(props.chart);
  useEffect(() => {
    let instance: { destroy: () => void } | null = null;
    let live = true;
    loadChartJs()
      .then((m) => {
        if (!live || !canvas.current) return;
        // The config is built from checked data; Chart.js's own types cannot follow the kind chosen at run time.
        instance = new m.Chart(canvas.current, config(props.chart) as never);
      })
      .catch(() => live && setFailed(true));
    return () => {
      live = false;
      instance?.destroy();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  const s = props.chart;
  return (
    <figure class="chart" data-chart-type={s.chart_type}>
      <div class="chart-canvas" style={{ height: `${props.height ?? 240}px` }}>
        <canvas ref={canvas} role="img" aria-label={describeChart(s)} />
      </div>
      {failed && <p class="muted">The chart could not be drawn.</p>}
      <details class="chart-data">
        <summary>Figures</summary>
        <table class="data">
          <thead>
            <tr>
              <th>{s.x_label ?? ''}</th>
              {s.datasets.map((d) => (
                <th key={d.label}>{d.label}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {s.labels.map((l, i) => (
              <tr key={`${l}-${i}`}>
                <td>{l}</td>
                {s.datasets.map((d) => (
                  <td key={d.label} class="num">
                    {d.values[i]}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </details>
    </figure>
  );
}
