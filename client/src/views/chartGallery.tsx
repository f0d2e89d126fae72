// A developer page (#/charts, not in the navigation): one chart of every kind the assistant may ask
// for, and the charts drawn from the analytics tools' answers, to look at the drawing in one place.
import { ChartView, CHART_KINDS, chartForTool, normaliseChart, type ChartData } from '../charts';

const MONTHS = ['2026-01', '2026-02', '2026-03', '2026-04', '2026-05', '2026-06'];

export const SAMPLE_CHARTS: ChartData[] = CHART_KINDS.map((kind) => {
  const round = kind === 'pie' || kind === 'doughnut';
  return normaliseChart({
    chart_type: kind,
    title: `Sample ${kind.replace('_', ' ')}`,
    labels: round ? ['Payments', 'Mobile', 'Platform', 'Data'] : MONTHS,
    datasets: round
      ? [{ label: 'Share of Plan PD', values: [42, 25, 18, 15] }]
      : [
          { label: 'Plan PD', values: [20, 24, 31, 28, 22, 18] },
          { label: 'Actual PD', values: [18, 25, 29, null, 0, 0] },
        ],
    x_label: round ? null : 'Month',
    y_label: round ? null : 'Person-days',
  })!;
});

const TOOL_SAMPLES: Array<[string, unknown]> = [
  ['get_project_summary', { project: { name: 'Payments' }, monthly_totals: [{ year: 2026, month: 1, planned_pd: 12, actual_pd: 10 }, { year: 2026, month: 2, planned_pd: 15, actual_pd: 16.5 }] }],
  ['get_employee_utilization', { window_start: '2026-01-01', window_end: '2026-03-31', employees: [{ name: 'Ann Lee', plan_pd: 40, free_pd: 20 }, { name: 'Bo Chen', plan_pd: 55, free_pd: -3 }] }],
  ['get_risk_dashboard', { counts: { at_risk: 2, over_budget: 1, unstaffed: 0, overloaded: 3, overdue: 1, active_risks: 4 } }],
];

export function ChartGalleryView() {
  return (
    <div class="page chart-gallery">
      <h2>Charts</h2>
      <div class="chart-grid">
        {SAMPLE_CHARTS.map((s) => (
          <ChartView key={s.chart_type} chart={s} />
        ))}
        {TOOL_SAMPLES.map(([name, data]) => {
          const chart = chartForTool(name, data);
          return chart && <ChartView key={name} chart={chart} />;
        })}
      </div>
    </div>
  );
}
