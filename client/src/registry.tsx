// Every view of the application in one list: the top bar's navigation and the main area both
// read it, so a new screen is one entry here.
import type { JSX } from 'preact';
import { GanttView } from './gantt/GanttView';
import { UtilizationView } from './views/utilization';
import { PortfolioView } from './views/portfolio';
import { PeopleView } from './views/people';
import { NotesView } from './views/notes';
import { VersionsView } from './views/versions';
import { AuditView } from './views/audit';
import { SettingsView } from './views/settings';
import { ChartGalleryView } from './views/chartGallery';

export interface ViewEntry {
  id: string;
  label: string;
  // A view of one scenario's plan; without a scenario the welcome screen shows instead.
  needsScenario: boolean;
  // Views of one scenario are keyed by it, so switching scenarios starts them afresh.
  render: (scenarioId: number | null) => JSX.Element;
  // Reached by its address only, not listed in the navigation (developer pages).
  hidden?: boolean;
}

export const VIEWS: readonly ViewEntry[] = [
  { id: 'gantt', label: 'Gantt', needsScenario: true, render: (sid) => <GanttView key={sid} scenarioId={sid!} /> },
  { id: 'utilization', label: 'Utilization', needsScenario: true, render: (sid) => <UtilizationView key={sid} scenarioId={sid!} /> },
  { id: 'portfolio', label: 'Portfolio', needsScenario: false, render: (sid) => <PortfolioView scenarioId={sid} /> },
  { id: 'people', label: 'People', needsScenario: true, render: (sid) => <PeopleView key={sid} scenarioId={sid!} /> },
  { id: 'notes', label: 'Notes', needsScenario: true, render: (sid) => <NotesView key={sid} scenarioId={sid!} /> },
  { id: 'versions', label: 'Versions', needsScenario: true, render: (sid) => <VersionsView key={sid} scenarioId={sid!} /> },
  { id: 'audit', label: 'Audit log', needsScenario: false, render: (sid) => <AuditView scenarioId={sid} /> },
  { id: 'settings', label: 'Settings', needsScenario: false, render: () => <SettingsView /> },
  { id: 'charts', label: 'Charts', needsScenario: false, hidden: true, render: () => <ChartGalleryView /> },
];

export type ViewId = string;

export function viewById(id: string): ViewEntry {
  return VIEWS.find((v) => v.id === id) ?? VIEWS[0];
}
