import { lazy, Suspense } from 'react';

// Screens are loaded on first use.
const Welcome = lazy(() => import('./screens/Welcome'));

export function App() {
  return (
    <main style={{ fontFamily: 'sans-serif', padding: 24 }}>
      <h1>Tivoran Desktop</h1>
      <Suspense fallback={<p id="loading">Loading…</p>}>
        <Welcome />
      </Suspense>
    </main>
  );
}
