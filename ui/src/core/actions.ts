// The frame's actions, one place for the rail, the palette, the shortcuts and
// the screens: switching screens and steps, opening layers, the job buttons
// and running features. Work that belongs to other features is handed over.

import { addLog } from './log';
import { setTipsOn, showTipsAgain, tipsState } from '../settings/tips';
import { CATALOGUE, runFeature } from './workspace';
import { callAction, hasAction, NOT_YET, paletteProvided, runAction, type Action } from './handoff';
import { saveEverythingReady } from './saveReady';
import type { PaletteAction } from './palette';
import {
  copySetupWanted,
  customiseOpen,
  hasFolders,
  isBusy,
  job,
  jobFilePath,
  overlay,
  paletteOpen,
  pickerOpen,
  screen,
  showToast,
  step,
  setWorkspace,
  busy,
  updateJob,
} from './state';
import { counted } from './text';
import { errorText } from '../bridge';
import { baseName } from './job';
import { askYesNo, createJobWindow, jobWindowLabel } from './windows';
import { previewsExist, ready, workspaceContext } from './view';

/** Hands an action to its feature, or says it isn't in this build yet. */
export function handOver(name: Action | 'open-recent', ...args: unknown[]): void {
  if (!runAction(name, ...args)) showToast(NOT_YET);
}

export function goToStep(n: number): void {
  step.value = n;
  screen.value = 'steps';
}

/** Scrolls a block of the current screen into view and flashes it. */
export function flashAnchor(anchor: string): void {
  setTimeout(() => {
    const el = document.getElementById(anchor);
    if (!el) return;
    el.scrollIntoView({ behavior: 'smooth', block: 'start' });
    el.classList.add('flash');
    setTimeout(() => el.classList.remove('flash'), 1800);
  }, 150);
}

export async function newWindow(): Promise<void> {
  if (busy.value) return;
  try {
    await createJobWindow(jobWindowLabel(Date.now()));
  } catch (e) {
    addLog(`Couldn't open another window: ${errorText(e)}`, 'error');
  }
}

export async function newJob(): Promise<void> {
  if (isBusy.value) return;
  if (hasFolders.value) {
    // Only a job with a job file and a feature that saves it is "saved".
    const saved = jobFilePath.value !== '' && hasAction('save-job');
    const question = saved
      ? 'Start a new job? This one is saved and can be opened again from Recent jobs.'
      : "Start a new job? This one isn't saved: its folders and work won't be kept.";
    const yes = await askYesNo(question, {
      title: 'New job',
      yes: 'New job',
      no: 'No',
    });
    if (!yes) return;
  }
  // The window reloads only once the last save is on disk; a failed save keeps the job open and says why.
  const saving = hasFolders.value && jobFilePath.value ? callAction('save-job') : null;
  if (saving) {
    try {
      await saving;
    } catch (e) {
      addLog(`Couldn't save the job: ${errorText(e)}`, 'error');
      showToast(`Couldn't save the job, so it stays open: ${errorText(e)}`);
      return;
    }
  }
  location.reload();
}

export function runFeatureByKey(key: string): void {
  const f = CATALOGUE.find((e) => e.key === key);
  if (!f) return;
  const run = runFeature(f, workspaceContext.value, { previewsExist: previewsExist.value, hasFiles: job.value.files.length > 0 });
  if (run.workspace) setWorkspace(run.workspace);
  const a = run.action;
  switch (a.kind) {
    case 'picker':
      handOver('pick');
      break;
    case 'find':
      overlay.value = 'find';
      break;
    case 'browse':
      screen.value = 'browse';
      break;
    case 'report':
      handOver('shoot-report');
      break;
    case 'none':
      break;
    case 'go':
      if (a.step < 0) screen.value = 'overview';
      else goToStep(a.step);
      if (a.anchor) flashAnchor(a.anchor);
      break;
  }
}

export function addFolders(): void {
  if (hasFolders.value) goToStep(0);
  handOver('add-folders');
}

export function runPaletteAction(a: PaletteAction): void {
  paletteOpen.value = false;
  switch (a.kind) {
    case 'overview':
      screen.value = 'overview';
      break;
    case 'step':
      goToStep(a.step);
      break;
    case 'browse':
      screen.value = 'browse';
      break;
    case 'files':
      screen.value = 'files';
      break;
    case 'features':
      screen.value = 'features';
      break;
    case 'add-folders':
      addFolders();
      break;
    case 'fast-track':
      runFeatureByKey('fast');
      break;
    case 'save-ready':
      void saveEverythingReady(ready.value);
      break;
    case 'pick':
      runFeatureByKey('pick');
      break;
    case 'shoot-report':
      handOver('shoot-report');
      break;
    case 'customise':
      customiseOpen.value = true;
      break;
    case 'find':
      overlay.value = 'find';
      break;
    case 'briefing':
      overlay.value = 'briefing';
      break;
    case 'new-job':
      void newJob();
      break;
    case 'open-job':
      if (!isBusy.value) handOver('open-job');
      break;
    case 'new-window':
      void newWindow();
      break;
    case 'merge':
      handOver('merge');
      break;
    case 'offload':
      overlay.value = 'offload';
      break;
    case 'copy-setup':
      copySetupWanted.value = true;
      screen.value = 'overview';
      break;
    case 'provided':
      paletteProvided.value.find((p) => p.id === a.id)?.run();
      break;
    case 'tips-toggle':
      setTipsOn(!tipsState.value.on);
      break;
    case 'tips-reset':
      showTipsAgain();
      break;
    case 'feature':
      runFeatureByKey(a.key);
      break;
  }
}

/** Whether any layer above the screens is open (for the shortcuts). */
export function anyLayerOpen(): boolean {
  return overlay.value !== null || paletteOpen.value || customiseOpen.value || pickerOpen.value;
}

/**
 * GPX files opened with the application: the track reader reads them and adds
 * them to the job. Without one, no file becomes a track nobody read; the log
 * names the files left out.
 */
export function addOpenedTracks(paths: readonly string[]): void {
  if (paths.length === 0) return;
  const reading = callAction('add-tracks', [...paths]);
  if (reading) {
    reading
      // The reader answers how many it added (a file already listed, or unreadable, isn't).
      .then((added) => {
        const n = typeof added === 'number' ? added : paths.length;
        if (n > 0) showToast(`Added ${counted(n, 'track file', 'track files')} to this job.`);
      })
      .catch((e: unknown) => addLog(`Couldn't read ${paths.map(baseName).join(', ')}: ${errorText(e)}`, 'error'));
    return;
  }
  addLog(`Reading GPS tracks is not in this version of Quenwick yet, so ${paths.map(baseName).join(', ')} ${paths.length === 1 ? 'was' : 'were'} not added.`, 'warn');
  showToast(NOT_YET);
}
