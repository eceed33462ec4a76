// The bar at the bottom of the window: the busy task with its progress and
// "Stop", else the background previews, the problems and the size of the log;
// and the activity log panel with "Copy log" and "Save diagnostics".

import { signal } from '@preact/signals';
import { busy, backgroundPreviews, requestStop, showToast } from '../core/state';
import { saveDiagnostics } from '../diagnostics/diagnostics';
import { diagnosticsBackend, gatherDiagnostics } from '../diagnostics/gather';
import { copyLogText, logEntries, problemCount } from '../core/log';
import { LogPanel } from './LogPanel';
import { statusView } from './status';
import './log.css';

export const logPanelOpen = signal(false);

export function StatusBar() {
  const entries = logEntries.value;
  const task = busy.value;
  const view = statusView(task, backgroundPreviews.value, entries.length, problemCount(entries));
  const open = logPanelOpen.value;
  if (view.kind === 'hidden' && !open) return null;
  return (
    <footer class="q-status" aria-label="Status">
      {open && <LogPanel entries={entries} />}
      <div class="q-status-bar">
        {view.kind === 'busy' && (
          <span class="q-status-busy" role="status">
            <span>{view.text}</span>
            {view.progress && (
              <progress max={Math.max(view.progress.total, 1)} value={view.progress.done} aria-label={view.text} />
            )}
            {view.progress && task?.stoppable !== false && (
              <button type="button" class="q-btn q-btn-small" onClick={requestStop} disabled={task?.stop}>
                Stop
              </button>
            )}
          </span>
        )}
        {view.kind === 'quiet' && (
          <span class="q-status-quiet q-muted">
            {view.previews}
            {view.problems && (
              <>
                <button type="button" class="q-link q-tone-error" onClick={() => (logPanelOpen.value = true)}>
                  {view.problems}
                </button>{' '}
              </>
            )}
            {view.entries}
          </span>
        )}
        <span class="q-status-actions">
          {open && (
            <>
              <button
                type="button"
                class="q-btn q-btn-small q-btn-quiet"
                onClick={async () => {
                  if (await copyLogText()) showToast('Activity log copied');
                }}
              >
                Copy log
              </button>
              <button type="button" class="q-btn q-btn-small q-btn-quiet" onClick={() => void saveDiagnostics(gatherDiagnostics(), diagnosticsBackend)}>
                Save diagnostics
              </button>
            </>
          )}
          <button type="button" class="q-btn q-btn-small" aria-expanded={open} onClick={() => (logPanelOpen.value = !open)}>
            {open ? 'Hide log' : 'Activity log'}
          </button>
        </span>
      </div>
    </footer>
  );
}
