// The chart renderer every screen of the client shares.
export { ChartView, describeChart } from './ChartView';
export { CHART_KINDS, CHART_TOOLS, chartForTool, normaliseChart, type ChartKind, type ChartData } from './chartData';
