// The update banner at the top of the overview, steps, features, browse and
// file screens. It starts the page's update check when it first appears.

import { useEffect } from 'preact/hooks';
import { SITE_ADDRESS } from '../core/windows';
import { busy, screen } from '../core/state';
import {
  banner, downloadAndInstall, downloadFailedText, downloadingText, isShown, notNow, restartButton, restartNow, skipThisVersion,
  startUpdateCheck,
} from './banner';
import './updates.css';

export function UpdateBanner() {
  useEffect(() => startUpdateCheck(), []);
  const s = banner.value;
  if (!isShown(s) || screen.value === 'settings') return null;
  const u = s.update!;
  if (s.phase === 'ready') {
    const restart = restartButton(busy.value !== null);
    return (
      <aside class="q-update" aria-label="Update">
        <p class="q-update-line">
          <strong>Quenwick {u.version} is installed.</strong>
          <button type="button" class="q-btn q-btn-primary q-btn-small" disabled={restart.disabled} onClick={() => void restartNow()}>
            {restart.label}
          </button>
        </p>
        {s.restartError && <p class="q-tone-error">{s.restartError}</p>}
      </aside>
    );
  }
  const downloading = s.phase === 'downloading';
  return (
    <aside class="q-update" aria-label="Update">
      <p class="q-update-line">
        <strong>
          Quenwick {u.version} is available (you have {u.currentVersion}).
        </strong>
        {downloading ? (
          <span role="status">{downloadingText(s)}</span>
        ) : (
          <>
            <button type="button" class="q-btn q-btn-primary q-btn-small" onClick={() => void downloadAndInstall()}>
              Download and install
            </button>
            <button type="button" class="q-btn q-btn-small" onClick={notNow}>
              Not now
            </button>
            <button type="button" class="q-btn q-btn-quiet q-btn-small" onClick={() => void skipThisVersion()}>
              Skip this version
            </button>
          </>
        )}
      </p>
      {s.phase === 'error' && <p class="q-tone-error">{downloadFailedText(s.error, SITE_ADDRESS)}</p>}
      <p class="q-muted q-update-note">
        Nothing changes until you choose. Your work carries on as it is; the update installs only when you click, and takes effect
        when you restart.
      </p>
      {u.body && (
        <details class="q-update-notes">
          <summary>What's new</summary>
          <p>{u.body}</p>
        </details>
      )}
    </aside>
  );
}
