// The question before the first write into files an offload verified: writing into them, XMP
// sidecars instead, or not now. Asked once per job; the verified copies are never changed
// without a word.

import { Sheet } from '../core/Dialog';
import { offloadedQuestion } from './prepare';

export function OffloadedWriteDialog() {
  const pending = offloadedQuestion.value;
  if (!pending) return null;
  const { q, answer } = pending;
  return (
    <Sheet class="q-sheet q-meta-mode" labelledBy="q-meta-offloaded-title" onClose={() => answer('cancel')}>
      <header class="q-sheet-head">
        <h2 id="q-meta-offloaded-title">{q.title}</h2>
      </header>
      <p>{q.intro}</p>
      <p>{q.sidecars}</p>
      <p class="q-muted">{q.note}</p>
      <div class="q-row q-meta-actions">
        <button type="button" class="q-btn" onClick={() => answer('inside')}>
          Write into them
        </button>
        <button type="button" class="q-btn q-btn-primary" onClick={() => answer('sidecar')}>
          Use XMP sidecars instead
        </button>
        <button type="button" class="q-btn q-btn-quiet" onClick={() => answer('cancel')}>
          Not now
        </button>
      </div>
    </Sheet>
  );
}
