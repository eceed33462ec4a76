// What a window's page does when it starts: read the settings files, ask the
// back end for ExifTool's version and the key status, open the offload
// overlay when offloads are running or finished unseen, take the files opened
// with the application, log skipped scans, and install the error and keyboard
// listeners. Every call here is quiet on failure.

import { effect } from '@preact/signals';
import { addLog } from '../core/log';
import { loadPrefs } from '../settings/prefs';
import { loadRecentJobs } from '../settings/recent';
import { goToStep, handOver, newJob, newWindow } from '../core/actions';
import { errorText, windows } from '../bridge';
import * as commands from '../bridge/commands';
import { on } from '../bridge/events';
import { UncaughtErrors } from '../core/errors';
import { windowTitle } from '../core/job';
import { shortcutFor } from '../core/keys';
import {
  confirmOpen,
  customiseOpen,
  editorOpen,
  errorToast,
  exiftool,
  hasFolders,
  isBusy,
  job,
  keyStatus,
  overlay,
  paletteOpen,
  pickerOpen,
  reading,
  screen,
  showToast,
  step,
  updateJob,
  viewerOpen,
} from '../core/state';
import { visible } from '../core/view';
import { stepAfterHidden } from '../core/workspace';

const errors = new UncaughtErrors();

export function reportUncaught(reason: unknown): void {
  const r = errors.take(reason);
  if (!r) return;
  addLog(r.logLine, 'warn');
  errorToast.value = { text: r.toast, report: r.text };
}

function installErrorListeners(): void {
  window.addEventListener('error', (e) => reportUncaught(e.error ?? e.message));
  window.addEventListener('unhandledrejection', (e) => reportUncaught(e.reason));
}

function isTextField(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable;
}

function installShortcuts(): void {
  window.addEventListener('keydown', (ev) => {
    const ov = overlay.value;
    const a = shortcutFor(
      {
        key: ev.key,
        ctrlKey: ev.ctrlKey,
        metaKey: ev.metaKey,
        shiftKey: ev.shiftKey,
        altKey: ev.altKey,
        inTextField: isTextField(ev.target),
      },
      {
        hasFolders: hasFolders.value,
        busy: isBusy.value,
        picker: pickerOpen.value,
        editor: editorOpen.value,
        viewer: viewerOpen.value,
        dialog: customiseOpen.value,
        confirm: confirmOpen.value,
        overlay: ov !== null,
        findOpen: ov === 'find',
        customiseOpen: customiseOpen.value,
        palette: paletteOpen.value,
        onReviewStep: screen.value === 'steps' && step.value === 6,
        visibleCount: visible.value.length,
      },
    );
    if (!a) return;
    ev.preventDefault();
    switch (a.kind) {
      case 'palette':
        paletteOpen.value = !paletteOpen.value;
        break;
      case 'overview':
        screen.value = 'overview';
        break;
      case 'browse':
        screen.value = 'browse';
        break;
      case 'step':
        goToStep(visible.value[a.index]);
        break;
      case 'open-job':
        handOver('open-job');
        break;
      case 'new-job':
        void newJob();
        break;
      case 'new-window':
        void newWindow();
        break;
      case 'find':
        paletteOpen.value = false;
        overlay.value = 'find';
        break;
      case 'escape':
        if (overlay.value === 'find') overlay.value = null;
        else customiseOpen.value = false;
        break;
      case 'review-keys':
        overlay.value = overlay.value === 'review-keys' ? null : 'review-keys';
        break;
      case 'swallow':
        break;
    }
  });
}

export function startFrame(): void {
  installErrorListeners();
  installShortcuts();
  void loadPrefs();
  void loadRecentJobs();
  commands
    .exiftoolVersion()
    .then((version) => (exiftool.value = { state: 'ok', version }))
    .catch((e) => (exiftool.value = { state: 'failed', error: errorText(e) }));
  commands
    .apiKeyStatus()
    .then((s) => (keyStatus.value = s))
    .catch(() => (keyStatus.value = { saved: false, ending: null, label: null }));
  commands
    .offloadLive()
    .then((live) => {
      if (live.running.length > 0 || live.finished.length > 0) overlay.value = 'offload';
    })
    .catch(() => undefined); // not there, or failed: nothing running
  void on('scan-skipped', (text) => addLog(text, 'warn'));

  // The window title follows the job's name and folders; a failure is ignored.
  let lastTitle = '';
  effect(() => {
    const title = windowTitle(job.value);
    if (title === lastTitle) return;
    lastTitle = title;
    document.title = title;
    windows.setTitle(title).catch(() => undefined);
  });

  // A step the job no longer shows (its media or workspace changed, or a job opened at it) is left for the next shown one.
  effect(() => {
    if (screen.value !== 'steps' || reading.value !== null) return;
    const next = stepAfterHidden(step.value, visible.value);
    if (next !== step.value) step.value = next;
  });
}
