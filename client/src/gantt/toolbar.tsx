// The Gantt's toolbar: zoom, navigation, filter, row order, selection and the create buttons.
import { SavedFilters } from './bulk';
import type { Zoom } from './chart';
import type { GanttLoaded } from './data';
import type { Row } from './model';

export function GanttToolbar(props: {
  scenarioId: number;
  loaded: GanttLoaded | null;
  zoom: Zoom;
  onZoom: (z: Zoom) => void;
  onToday: () => void;
  onExpandAll: () => void;
  onCollapseAll: () => void;
  filterText: string;
  onFilter: (text: string) => void;
  selRow: Row | undefined;
  onReorder: (dir: -1 | 1) => void;
  bulkMode: boolean;
  onBulkMode: () => void;
  onNewProject: () => void;
  onNewEpic: () => void;
  onNewTask: () => void;
  onPlanFromBrief: () => void;
  critical: boolean;
  onCritical: () => void;
  onPrint: () => void;
}) {
  const noProjects = !props.loaded?.projects.length;
  const canReorder = !!props.selRow && props.selRow.kind !== 'project';
  return (
    <div class="toolbar gantt-toolbar">
      <div class="seg" role="group" aria-label="Zoom">
        {(['week', 'month', 'quarter'] as Zoom[]).map((z) => (
          <button key={z} class={props.zoom === z ? 'on' : ''} aria-pressed={props.zoom === z} onClick={() => props.onZoom(z)}>
            {z[0].toUpperCase() + z.slice(1)}
          </button>
        ))}
      </div>
      <button onClick={props.onToday}>Today</button>
      <button onClick={props.onExpandAll}>Expand all</button>
      <button onClick={props.onCollapseAll}>Collapse all</button>
      <input
        class="gantt-filter"
        type="search"
        aria-label="Filter rows"
        placeholder="Filter name or person"
        value={props.filterText}
        onInput={(e) => props.onFilter(e.currentTarget.value)}
      />
      <SavedFilters scenarioId={props.scenarioId} text={props.filterText} onPick={props.onFilter} />
      <button aria-label="Move up" title="Move the selected row up (Alt+↑)" disabled={!canReorder} onClick={() => props.onReorder(-1)}>
        ↑
      </button>
      <button aria-label="Move down" title="Move the selected row down (Alt+↓)" disabled={!canReorder} onClick={() => props.onReorder(1)}>
        ↓
      </button>
      <button
        aria-pressed={props.bulkMode}
        class={props.bulkMode ? 'on' : ''}
        title="Select rows to delete them or set their status together"
        onClick={props.onBulkMode}
      >
        Select
      </button>
      <button
        aria-pressed={props.critical}
        class={props.critical ? 'on' : ''}
        title="Highlight the tasks whose delay moves a project's end"
        onClick={props.onCritical}
      >
        Critical path
      </button>
      <button title="Print the rows shown over the time range in view, or save them as PDF" onClick={props.onPrint}>
        Print…
      </button>
      {props.loaded?.baseline && (
        <span class="legend ghost-legend" title="Grey lines under the bars show where the pinned baseline had them">
          <i class="ghost-key" /> baseline
        </span>
      )}
      <span class="grow" />
      <span class="create-buttons">
        <button title="Let the assistant draft epics and stories from a written brief" onClick={props.onPlanFromBrief}>
          Plan from a brief…
        </button>
        <button onClick={props.onNewProject}>+ Project</button>
        <button disabled={noProjects} onClick={props.onNewEpic}>
          + Epic
        </button>
        <button class="primary" disabled={noProjects} onClick={props.onNewTask}>
          + Task
        </button>
      </span>
    </div>
  );
}
