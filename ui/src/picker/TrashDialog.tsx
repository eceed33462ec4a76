// The trash dialog ("Move <F> frames to the Trash?"), the message after a move, and the banner
// that offers "Put back". Shown above every screen while they have something to say, so the
// banner stays after the picker closes.

import { Dialog } from '../core/Dialog';
import { isBusy } from '../core/state';
import { closeTrashDialog, dialogFrames, moveToTrash, putBackFromTrash, setAlsoRejected, trashBanner, trashDialog, trashMessage } from './trash';
import { alsoRejectedLabel, askedPaths, bannerText, cardWarning, TRASH_NOTE, trashBody, trashTitle, volumesText } from './trashText';

export function TrashDialog() {
  const d = trashDialog.value;
  if (!d) return null;
  const frames = dialogFrames(d);
  const asked = askedPaths(frames, d.twinOf);
  const card = cardWarning(asked);
  return (
    <div class="q-scrim q-trash-scrim">
      <Dialog class="q-sheet q-trash-dialog" labelledBy="q-trash-title" onClose={closeTrashDialog}>
        <header class="q-sheet-head">
          <h2 id="q-trash-title">{trashTitle(frames.length)}</h2>
        </header>
        <p data-testid="trash-text">{trashBody(d.unrated.length, frames.length, d.plan, volumesText(asked, d.volumes))}</p>
        {card && <p class="q-warning">{card}</p>}
        {d.warning && <p class="q-warning">{d.warning}</p>}
        {d.rejected.length > 0 && (
          <label class="q-check">
            <input type="checkbox" checked={d.alsoRejected} onChange={(e) => setAlsoRejected(e.currentTarget.checked)} />
            {alsoRejectedLabel(d.rejected.length)}
          </label>
        )}
        <p class="q-muted">{TRASH_NOTE}</p>
        <div class="q-row">
          <button type="button" class="q-btn q-btn-primary" disabled={!d.plan || frames.length === 0 || isBusy.value} onClick={() => void moveToTrash()}>
            Move to Trash
          </button>
          <button type="button" class="q-btn" onClick={closeTrashDialog}>
            Cancel
          </button>
        </div>
      </Dialog>
    </div>
  );
}

export function TrashBanner() {
  const b = trashBanner.value;
  const m = trashMessage.value;
  if (!b && !m) return null;
  return (
    <div class="q-trash-banner" role="region" aria-label="Trash">
      {m && <p class={m.warn ? 'q-warning' : ''} data-testid="trash-message">{m.text}</p>}
      {b && (
        <div class="q-row">
          <span>{bannerText(b.records.length)}</span>
          <button type="button" class="q-btn q-btn-small" disabled={isBusy.value} onClick={() => void putBackFromTrash()}>
            Put back
          </button>
        </div>
      )}
      <button
        type="button"
        class="q-btn q-btn-quiet q-btn-small q-trash-dismiss"
        aria-label="Dismiss"
        onClick={() => {
          trashBanner.value = null;
          trashMessage.value = null;
        }}
      >
        ×
      </button>
    </div>
  );
}
