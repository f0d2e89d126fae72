// The chart renderer every screen of the client shares.
export { ChartView, describeChart } from './ChartView';
export { CHART_KINDS, CHART_TOOLS, chartForTool, normaliseSpec, type ChartKind, type ChartSpec } from './spec';
