import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import './styles.css';
import { NoScenario, Toasts, TopBar, useUndoKeys, VIEWS, type ViewId } from './shell';
import { loadScenarios, showError, useStore } from './store';
import { GanttView } from './gantt/GanttView';
import { UtilizationView } from './views/utilization';
import { PortfolioView } from './views/portfolio';
import { PeopleView } from './views/people';
import { AuditView } from './views/audit';
import { SettingsView } from './views/settings';
import { NotesView } from './views/notes';
import { VersionsView } from './views/versions';
import { StartupDialogs } from './startup';

function viewFromHash(): ViewId {
  const h = location.hash.replace(/^#\/?/, '').split('?')[0];
  return (VIEWS.find((v) => v.id === h)?.id ?? 'gantt') as ViewId;
}

function App() {
  const [view, setView] = useState<ViewId>(viewFromHash());
  const scenarioId = useStore((s) => s.scenarioId);
  const [loaded, setLoaded] = useState(false);
  useUndoKeys();
  useEffect(() => {
    const on = () => setView(viewFromHash());
    window.addEventListener('hashchange', on);
    loadScenarios(undefined)
      .catch(showError)
      .finally(() => setLoaded(true));
    return () => window.removeEventListener('hashchange', on);
  }, []);
  const needsScenario = view !== 'settings' && view !== 'portfolio' && view !== 'audit';
  let body;
  if (!loaded) body = <div class="empty">Loading…</div>;
  else if (scenarioId === null && needsScenario) body = <NoScenario />;
  else if (view === 'gantt') body = <GanttView key={scenarioId} scenarioId={scenarioId!} />;
  else if (view === 'utilization') body = <UtilizationView key={scenarioId} scenarioId={scenarioId!} />;
  else if (view === 'portfolio') body = <PortfolioView scenarioId={scenarioId} />;
  else if (view === 'people') body = <PeopleView key={scenarioId} scenarioId={scenarioId!} />;
  else if (view === 'notes') body = <NotesView key={scenarioId} scenarioId={scenarioId!} />;
  else if (view === 'versions') body = <VersionsView key={scenarioId} scenarioId={scenarioId!} />;
  else if (view === 'audit') body = <AuditView scenarioId={scenarioId} />;
  else body = <SettingsView />;
  return (
    <div class="app">
      <TopBar view={view} />
      <main>{body}</main>
      <Toasts />
      {loaded && <StartupDialogs />}
    </div>
  );
}

const root = document.getElementById('app');
if (root) {
  root.textContent = '';
  render(<App />, root);
}
