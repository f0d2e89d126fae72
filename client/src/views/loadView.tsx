// What the heatmap adds on top of its plain monthly grid: the grouping and the weekly zoom (drawn
// by LoadGrid from the server's load answer) and printing, which always prints that answer for
// the range, zoom, grouping and filter in view. Ctrl+P prepares the same pages as the button.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api/client';
import { todayDay } from '../dates';
import { useLoad } from '../load';
import { useStore } from '../store';
import type { Month } from './capacity';
import { renderHeatmapPrint, printHeatmap } from './heatmapPrint';
import { LoadControls } from './loadGrid';
import { GROUPINGS, loadAnswer, mondayOf, monthsRange, periodHead, weeksRange, WEEKS_SHOWN, type Grouping, type LoadAnswer, type Zoom } from './loadModel';

declare global {
  interface Window {
    __qvLoadView?: { ready: boolean; zoom: Zoom; groupBy: Grouping; periods: number; rows: number };
  }
}

// The zoom and the grouping stay as the user left them; the labels picked belong to a scenario
// and do not.
const ZOOM_KEY = 'quorvin.heatmap.zoom';
const GROUP_KEY = 'quorvin.heatmap.groupBy';

export function useLoadView(scenarioId: number, from: Month, monthsShown: number, filter: string) {
  const version = useStore((s) => s.version);
  const scenarioName = useStore((st) => st.scenarios.find((x) => x.id === scenarioId)?.name ?? 'Scenario');
  const [zoom, setZoomState] = useState<Zoom>(() => (localStorage.getItem(ZOOM_KEY) === 'week' ? 'week' : 'month'));
  const [groupBy, setGroupByState] = useState<Grouping>(() => {
    const kept = localStorage.getItem(GROUP_KEY);
    return GROUPINGS.some((g) => g.value === kept) ? (kept as Grouping) : 'none';
  });
  const setZoom = (z: Zoom) => {
    localStorage.setItem(ZOOM_KEY, z);
    setZoomState(z);
  };
  const setGroupBy = (g: Grouping) => {
    localStorage.setItem(GROUP_KEY, g);
    setGroupByState(g);
  };
  const [labelIds, setLabelIds] = useState<number[]>([]);
  const [weekFrom, setWeekFrom] = useState(() => mondayOf(todayDay()));

  const range = zoom === 'week' ? weeksRange(weekFrom, WEEKS_SHOWN) : monthsRange(from, monthsShown);
  const labels = useLoad(() => api.get('/api/labels', { query: { scenario_id: scenarioId } }), [scenarioId, version], { quiet: true }).data;
  const answer: LoadAnswer | null = useLoad(
    () => loadAnswer(scenarioId, range, zoom, groupBy, labelIds),
    [scenarioId, version, range.start, range.end, zoom, groupBy, labelIds.join(',')],
  ).data;

  // The answer shown may lag behind the controls while a reload is under way; print the one shown.
  const title = () => `${scenarioName} — Utilization`;
  const current = useRef({ answer, filter, title });
  current.current = { answer, filter, title };
  useEffect(() => {
    const before = () => {
      const c = current.current;
      if (!document.querySelector('.print-root') && c.answer) renderHeatmapPrint(c.answer, c.filter, c.title());
    };
    const after = () => document.querySelector('.print-root')?.remove();
    window.addEventListener('beforeprint', before);
    window.addEventListener('afterprint', after);
    return () => {
      window.removeEventListener('beforeprint', before);
      window.removeEventListener('afterprint', after);
      after();
    };
  }, []);

  const active = zoom === 'week' || groupBy !== 'none';
  window.__qvLoadView = { ready: !!answer, zoom, groupBy, periods: answer?.periods.length ?? 0, rows: answer?.people.length ?? 0 };

  let rangeTitle = '';
  if (zoom === 'week' && answer?.periods.length) {
    const a = periodHead(answer.periods[0]);
    const b = periodHead(answer.periods[answer.periods.length - 1]);
    rangeTitle = `${a.main} ${a.sub} – ${b.main} ${b.sub}`;
  }

  return {
    zoom,
    active,
    answer,
    rangeTitle,
    shiftWeeks: (n: number) => setWeekFrom((w) => w + n * 7),
    print: () => answer && printHeatmap(answer, filter, title()),
    controls: (
      <LoadControls
        zoom={zoom}
        onZoom={setZoom}
        groupBy={groupBy}
        onGroupBy={(g) => {
          setGroupBy(g);
          if (g !== 'label') setLabelIds([]);
        }}
        labels={labels ?? []}
        labelIds={labelIds}
        onLabelIds={setLabelIds}
      />
    ),
  };
}
