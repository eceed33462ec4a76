// The picker's smaller pieces: a frame's marks badge, the histogram box, the key sheet and the
// question before closing with stars only in the job.

import type { PickMark } from '../core/picks';
import { KEY_SHEET } from './keys';
import { clipNotes, type Histogram } from './pixels';

export function MarkBadge({ mark, name }: { mark: PickMark; name: string }) {
  return (
    <span class="q-pick-badge">
      <span class="q-pick-name">{name}</span>
      {mark.rejected ? <span class="q-pick-rejected">✕ Discarded</span> : mark.stars > 0 ? <span class="q-pick-stars">{'★'.repeat(mark.stars)}</span> : null}
    </span>
  );
}

export function HistogramBox({ h }: { h: Histogram }) {
  const line = (c: number[]) => c.map((v, x) => `${x === 0 ? 'M' : 'L'}${x} ${(100 - v * 100).toFixed(1)}`).join(' ');
  const notes = clipNotes(h);
  return (
    <div class="q-pick-histogram" data-testid="histogram">
      <svg viewBox="0 0 255 100" preserveAspectRatio="none" aria-hidden="true">
        <path d={line(h.y)} class="y" />
        <path d={line(h.r)} class="r" />
        <path d={line(h.g)} class="g" />
        <path d={line(h.b)} class="b" />
      </svg>
      {notes.map((n) => (
        <span key={n}>{n}</span>
      ))}
    </div>
  );
}

export function SaveSheet({ unsaved, onSave, onLater, onKeep }: { unsaved: number; onSave: () => void; onLater: () => void; onKeep: () => void }) {
  return (
    <div class="q-scrim q-pick-ask">
      <div class="q-sheet" role="dialog" aria-modal="true" aria-labelledby="q-pick-ask-title" onKeyDown={(e) => e.key === 'Escape' && (e.stopPropagation(), onKeep())}>
        <header class="q-sheet-head">
          <h2 id="q-pick-ask-title">Save the stars into the files?</h2>
        </header>
        <p>
          {unsaved === 1 ? '1 frame has stars' : `${unsaved} frames have stars`} that are only in this job so far. Saved into the files, your photo app shows them too.
        </p>
        <div class="q-row">
          <button type="button" class="q-btn q-btn-primary" onClick={onSave} autoFocus>
            Save stars and close
          </button>
          <button type="button" class="q-btn" onClick={onLater}>
            Close, save later
          </button>
          <button type="button" class="q-btn" onClick={onKeep}>
            Keep picking
          </button>
        </div>
      </div>
    </div>
  );
}

export function KeySheet({ onClose }: { onClose: () => void }) {
  return (
    <div class="q-pick-sheet" role="dialog" aria-label="Keys">
      <h3>Keys</h3>
      <dl>
        {KEY_SHEET.map(([k, what]) => (
          <div key={k}>
            <dt>{k}</dt>
            <dd>{what}</dd>
          </div>
        ))}
      </dl>
      <button type="button" class="q-btn q-btn-small" onClick={onClose}>
        Close
      </button>
    </div>
  );
}
