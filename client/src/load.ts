// One way for a view to load what it shows: the answer of the newest request wins, an older one
// arriving late is dropped, and the shown data stays in place while a reload is under way.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { showError } from './store';

declare global {
  interface Window {
    // How many view loads are under way: the browser tests wait for none instead of for a time.
    __qvLoads?: number;
  }
}

let inFlight = 0;
function count(n: number) {
  inFlight += n;
  window.__qvLoads = inFlight;
}

export interface Loaded<T> {
  data: T | null;
  error: unknown;
  loading: boolean;
  // Sets the shown data from an answer the caller already has (a write that returns what changed).
  setData: (update: (prev: T | null) => T | null) => void;
}

// `quiet` keeps a failed load to itself (the view shows nothing or its own words); otherwise the
// server's message is shown as a toast.
export function useLoad<T>(load: () => Promise<T>, deps: unknown[], opts: { quiet?: boolean } = {}): Loaded<T> {
  const [data, setData] = useState<T | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [loading, setLoading] = useState(true);
  const seq = useRef(0);
  // Started in the paint that changed `deps`, so the count of loads under way never lags behind.
  useLayoutEffect(() => {
    const mine = ++seq.current;
    setLoading(true);
    count(1);
    load()
      .then((d) => {
        if (mine !== seq.current) return;
        setData(() => d);
        setError(null);
      })
      .catch((e) => {
        if (mine !== seq.current) return;
        setError(e);
        if (!opts.quiet) showError(e);
      })
      .finally(() => {
        count(-1);
        if (mine === seq.current) setLoading(false);
      });
    return () => {
      // A newer request, or leaving the view, makes this answer stale.
      if (mine === seq.current) seq.current++;
    };
    // The loader is taken fresh with each change of `deps`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return { data, error, loading, setData: (u) => setData((p) => u(p)) };
}
