// The window's toast (one at a time, with Undo when it can be undone) and the
// error toast of an unexpected script error.

import { errorToast, hideToast, openProblemReport, overlay, toast } from '../core/state';

export function Toasts() {
  const t = toast.value;
  const err = errorToast.value;
  return (
    <div class="q-toasts" aria-live="polite">
      {err && overlay.value !== 'report' && (
        <div class="q-toast q-toast-error" role="alert">
          <span class="q-toast-text">{err.text}</span>
          <button
            type="button"
            class="q-btn q-btn-small"
            onClick={() => {
              errorToast.value = null;
              openProblemReport(err.report);
            }}
          >
            Report it…
          </button>
          <button type="button" class="q-btn q-btn-small q-btn-quiet" onClick={() => (errorToast.value = null)}>
            Not now
          </button>
        </div>
      )}
      {t && (
        <div class="q-toast" role="status" key={t.id}>
          <span class="q-toast-text">{t.text}</span>
          {t.undo && (
            <button
              type="button"
              class="q-btn q-btn-small"
              onClick={() => {
                t.undo?.();
                hideToast();
              }}
            >
              Undo
            </button>
          )}
        </div>
      )}
    </div>
  );
}
