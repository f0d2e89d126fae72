import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import './styles.css';
import { NoScenario, Toasts, TopBar, useUndoKeys } from './shell';
import { loadScenarios, showError, useStore } from './store';
import { viewById, type ViewId } from './registry';
import { StartupDialogs } from './startup';
import { api } from './api/client';
import { setDateFormat } from './dates';
import { DashboardHost } from './views/dashboards';
import { ChatPanel } from './chat/ChatPanel';

function viewFromHash(): ViewId {
  const h = location.hash.replace(/^#\/?/, '').split('?')[0];
  return viewById(h).id;
}

function App() {
  const [view, setView] = useState<ViewId>(viewFromHash());
  const scenarioId = useStore((s) => s.scenarioId);
  const chatOpen = useStore((s) => s.chatOpen);
  const [loaded, setLoaded] = useState(false);
  useUndoKeys();
  useEffect(() => {
    const on = () => setView(viewFromHash());
    window.addEventListener('hashchange', on);
    // Display settings first, so the first screen already shows dates as the user chose.
    api
      .get('/api/settings')
      .then((s) => setDateFormat((s as Record<string, unknown>).date_format))
      .catch(() => undefined)
      .then(() => loadScenarios(undefined))
      .catch(showError)
      .finally(() => setLoaded(true));
    return () => window.removeEventListener('hashchange', on);
  }, []);
  const entry = viewById(view);
  let body;
  if (!loaded) body = <div class="empty">Loading…</div>;
  else if (scenarioId === null && entry.needsScenario) body = <NoScenario />;
  else body = entry.render(scenarioId);
  return (
    <div class="app">
      <TopBar view={view} />
      <div class="workspace">
        <main>{body}</main>
        {loaded && chatOpen && <ChatPanel />}
      </div>
      <Toasts />
      {loaded && <StartupDialogs />}
      {loaded && <DashboardHost />}
    </div>
  );
}

const root = document.getElementById('app');
if (root) {
  root.textContent = '';
  render(<App />, root);
}
