// The page's root until the frame takes it over: who we are, and the tracks the desktop
// handed to the program.
import { useEffect } from 'preact/hooks';
import { signal } from '@preact/signals';
import { app, errorText, type AppInfo } from '../bridge';
import { fileName, followOpenedTracks, openedError, openedTracks } from './opened';
import './app.css';

const info = signal<AppInfo | null>(null);

export function App() {
  useEffect(() => {
    let stop: (() => void) | undefined;
    let live = true;
    app
      .info()
      .then((i) => (info.value = i))
      .catch((e: unknown) => (openedError.value = errorText(e)));
    followOpenedTracks()
      .then((s) => (live ? (stop = s) : s()))
      .catch((e: unknown) => (openedError.value = errorText(e)));
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  const tracks = openedTracks.value;
  return (
    <main class="app">
      <header class="app-head">
        <h1>{info.value?.name ?? 'Quenwick'}</h1>
        <p class="app-version">Version {info.value?.version ?? '…'}</p>
      </header>
      <section class="app-tracks" aria-labelledby="tracks-title">
        <h2 id="tracks-title">Opened tracks</h2>
        {tracks.length === 0 ? (
          <p class="app-empty">Open a GPX track with Quenwick to add it here.</p>
        ) : (
          <ul>
            {tracks.map((path, i) => (
              <li key={`${i}:${path}`} title={path}>
                <span class="app-file">{fileName(path)}</span>
                <span class="app-path mono">{path}</span>
              </li>
            ))}
          </ul>
        )}
      </section>
      {openedError.value && (
        <p class="app-error" role="alert">
          {openedError.value}
        </p>
      )}
    </main>
  );
}
