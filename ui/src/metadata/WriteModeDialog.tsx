// The question before writing into RAW files whose maker's software may refuse
// them afterwards: XMP sidecars, the raw files themselves, or nothing.

import { Sheet } from '../core/Dialog';
import { modeQuestion } from './prepare';

export function WriteModeDialog() {
  const pending = modeQuestion.value;
  if (!pending) return null;
  const { q, answer } = pending;
  return (
    <Sheet class="q-sheet q-meta-mode" labelledBy="q-meta-mode-title" onClose={() => answer('cancel')}>
      <header class="q-sheet-head">
        <h2 id="q-meta-mode-title">{q.title}</h2>
      </header>
      <p>{q.intro}</p>
      <ul class="q-meta-makers">
        {q.makers.map((m) => (
          <li key={m}>{m}</li>
        ))}
      </ul>
      <p>{q.sidecars}</p>
      <p class="q-muted">{q.note}</p>
      <div class="q-row q-meta-actions">
        <button type="button" class="q-btn q-btn-primary" onClick={() => answer('sidecar')}>
          Use XMP sidecars (recommended)
        </button>
        <button type="button" class="q-btn" onClick={() => answer('inside')}>
          Write into the raw files
        </button>
        <button type="button" class="q-btn q-btn-quiet" onClick={() => answer('cancel')}>
          Cancel
        </button>
      </div>
    </Sheet>
  );
}
