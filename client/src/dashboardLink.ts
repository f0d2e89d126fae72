// A dashboard opens over the current view and is named in the address (`#/people?open=employee-4`),
// so a link can open it, Back closes it and a reload keeps it.
export type DashboardKind = 'project' | 'employee' | 'label' | 'unlabeled' | 'epic';
const KINDS: DashboardKind[] = ['project', 'employee', 'label', 'unlabeled', 'epic'];

const currentView = () => location.hash.replace(/^#\/?/, '').split('?')[0] || 'gantt';

export function dashboardHref(kind: DashboardKind, id: number): string {
  return `#/${currentView()}?open=${kind}-${id}`;
}

export function openDashboard(kind: DashboardKind, id: number) {
  location.hash = dashboardHref(kind, id);
}

export function closeDashboard() {
  location.hash = `#/${currentView()}`;
}

export function dashboardFromHash(): { kind: DashboardKind; id: number } | null {
  const q = location.hash.split('?')[1];
  if (!q) return null;
  const m = /^(\w+)-(\d+)$/.exec(new URLSearchParams(q).get('open') ?? '');
  if (!m || !KINDS.includes(m[1] as DashboardKind)) return null;
  return { kind: m[1] as DashboardKind, id: Number(m[2]) };
}
