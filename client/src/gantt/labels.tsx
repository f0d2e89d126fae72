// The name column beside the timeline: only the rows in view are drawn, each in line with its
// bar. Rows are one tree for the keyboard: one of them is in the Tab order, the arrow keys move
// between them, Enter opens one, Shift+←/→ moves a task by a workday, the context-menu key opens its
// menu of moves and conversions.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { HEADER_H, ROW_H } from './chart';
import type { GanttLoaded } from './data';
import type { Row } from './model';
import { RowActionsButton, type ActionTarget } from './relocate';

const actionTarget = (r: Row): ActionTarget => ({
  kind: r.kind,
  id: r.id,
  name: r.name,
  subtask: r.task?.task_type === 'subtask',
});

export const LABEL_W = 300;

export interface RowKeys {
  // Moves the selection to a row and keeps it in view.
  go: (index: number) => void;
  open: (r: Row) => void;
  toggle: (key: string) => void;
  nudge: (r: Row, dir: -1 | 1) => void;
  reorder: (dir: -1 | 1) => void;
  mark: (key: string) => void;
}

export function NameColumn(props: {
  loaded: GanttLoaded | null;
  rows: Row[];
  scrollTop: number;
  height: number;
  selected: string | null;
  // The row that takes the focus once it is drawn (the keyboard moved there); each request once.
  focus: { key: string; n: number } | null;
  collapsed: Set<string>;
  marked: Set<string>;
  bulkMode: boolean;
  keys: RowKeys;
  onClick: (r: Row, e: MouseEvent) => void;
  // Opens the row's menu of moves, copies and conversions.
  onRowMenu: (target: ActionTarget, at: DOMRect) => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const { rows, selected } = props;
  const selIndex = selected ? rows.findIndex((r) => r.key === selected) : -1;
  const tabKey = selIndex >= 0 ? selected : rows[0]?.key;

  const focused = useRef(0);
  useLayoutEffect(() => {
    const f = props.focus;
    if (!f || f.n === focused.current) return;
    const el = box.current?.querySelector<HTMLElement>(`[data-key="${f.key}"]`);
    if (!el) return;
    focused.current = f.n;
    el.focus({ preventScroll: true });
  });

  const onKey = (r: Row, i: number) => (e: KeyboardEvent) => {
    const k = props.keys;
    if (e.altKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
      e.preventDefault();
      k.reorder(e.key === 'ArrowUp' ? -1 : 1);
      return;
    }
    if (e.shiftKey && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) {
      e.preventDefault();
      k.nudge(r, e.key === 'ArrowLeft' ? -1 : 1);
      return;
    }
    if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
      e.preventDefault();
      props.onRowMenu(actionTarget(r), (e.currentTarget as HTMLElement).getBoundingClientRect());
      return;
    }
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const expanded = r.hasChildren && !props.collapsed.has(r.key);
    const act: Record<string, () => void> = {
      ArrowDown: () => k.go(Math.min(rows.length - 1, i + 1)),
      ArrowUp: () => k.go(Math.max(0, i - 1)),
      Home: () => k.go(0),
      End: () => k.go(rows.length - 1),
      PageDown: () => k.go(Math.min(rows.length - 1, i + Math.max(1, Math.floor((props.height - HEADER_H) / ROW_H) - 1))),
      PageUp: () => k.go(Math.max(0, i - Math.max(1, Math.floor((props.height - HEADER_H) / ROW_H) - 1))),
      Enter: () => k.open(r),
      ArrowRight: () => (r.hasChildren && !expanded ? k.toggle(r.key) : k.go(Math.min(rows.length - 1, i + 1))),
      ArrowLeft: () => {
        if (expanded) return k.toggle(r.key);
        for (let j = i - 1; j >= 0; j--) if (rows[j].depth < r.depth) return k.go(j);
      },
      ' ': () => props.bulkMode && k.mark(r.key),
    };
    const f = act[e.key];
    if (f) {
      e.preventDefault();
      f();
    }
  };

  const first = Math.max(0, Math.floor(props.scrollTop / ROW_H) - 2);
  const last = Math.min(rows.length - 1, Math.ceil((props.scrollTop + props.height) / ROW_H) + 2);
  const out = [];
  for (let i = first; i <= last; i++) {
    const r = rows[i];
    const risks = r.kind === 'project' ? (props.loaded?.data.project_meta[String(r.id)]?.active_risks.length ?? 0) : 0;
    out.push(
      <div
        key={r.key}
        role="treeitem"
        aria-level={r.depth + 1}
        aria-selected={selected === r.key}
        aria-expanded={r.hasChildren ? !props.collapsed.has(r.key) : undefined}
        aria-label={`${r.kind === 'project' ? 'Project' : r.kind === 'epic' ? 'Epic' : r.milestone ? 'Milestone' : 'Task'} ${r.name}`}
        tabIndex={r.key === tabKey ? 0 : -1}
        class={`glabel ${r.kind}${selected === r.key ? ' selected' : ''}${props.marked.has(r.key) ? ' marked' : ''}`}
        style={{ top: `${HEADER_H + i * ROW_H - props.scrollTop}px`, paddingLeft: `${8 + r.depth * 16}px` }}
        data-key={r.key}
        onClick={(e) => props.onClick(r, e)}
        onDblClick={() => props.keys.open(r)}
        onKeyDown={onKey(r, i)}
        onContextMenu={(e) => {
          e.preventDefault();
          props.onRowMenu(actionTarget(r), new DOMRect(e.clientX, e.clientY, 0, 0));
        }}
      >
        {props.bulkMode && (
          <input
            type="checkbox"
            class="mark"
            tabIndex={-1}
            aria-label={`Select ${r.name}`}
            checked={props.marked.has(r.key)}
            onClick={(e) => e.stopPropagation()}
            onChange={() => props.keys.mark(r.key)}
          />
        )}
        {r.hasChildren ? (
          <button
            class="twisty"
            tabIndex={-1}
            aria-label={props.collapsed.has(r.key) ? `Expand ${r.name}` : `Collapse ${r.name}`}
            aria-expanded={!props.collapsed.has(r.key)}
            onClick={(e) => {
              e.stopPropagation();
              props.keys.toggle(r.key);
            }}
          >
            {props.collapsed.has(r.key) ? '▸' : '▾'}
          </button>
        ) : (
          <span class="twisty" />
        )}
        <span class="swatch" style={{ background: r.color }} />
        <span class="gname" title={r.name}>
          {r.milestone ? '◆ ' : ''}
          {r.name}
        </span>
        {risks > 0 && (
          <a class="risk-flag" tabIndex={-1} href="#/notes" title="This project has active risks: see Notes">
            ⚠ {risks}
          </a>
        )}
        {r.task?.jira_key && (
          <span class="jira-key" title="Imported from Jira">
            {r.task.jira_key}
          </span>
        )}
        {r.task && r.task.assignees.length > 0 && <span class="gmeta">{r.task.assignees.join(', ')}</span>}
        <RowActionsButton target={actionTarget(r)} tabIndex={-1} onOpen={props.onRowMenu} />
      </div>,
    );
  }

  return (
    <div class="gantt-labels" style={{ width: `${LABEL_W}px` }} ref={box} role="tree" aria-label="Plan rows">
      <div class="glabel-head" style={{ height: `${HEADER_H}px` }}>
        Name
        <span class="gmeta">{props.loaded ? `${props.loaded.data.tasks.length} tasks` : 'Loading…'}</span>
      </div>
      {out}
    </div>
  );
}
