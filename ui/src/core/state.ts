// One window's page state: the open job, the screen and step, the busy task,
// the open layers and the frame's toasts. Each window's page has its own; a
// reload starts empty. The job feature, the steps and the overlays fill these
// stores as they land; screens read them through signals.

import { computed, signal } from '@preact/signals';
import type { KeyStatus } from '../bridge/commands';
import { emptyJob, type Job } from './job';
import { chimesAfter, playChime } from './chime';
import type { RunState } from './fasttrack';
import { workspaceOf, type Workspace } from './workspace';

export type Screen = 'overview' | 'browse' | 'files' | 'features' | 'settings' | 'steps';

/** The job of this window. */
export const job = signal<Job>(emptyJob());
export const hasFolders = computed(() => job.value.folders.length > 0);

/** The job's own workspace (its job file's `workspace`), or null: then the defaults from the preferences apply. */
export const workspace = computed<Workspace | null>(() => workspaceOf(job.value.kept.workspace));

/** Gives the job its own workspace, kept in its job file; null takes it away (the defaults apply). */
export function setWorkspace(next: Workspace | null): void {
  job.value = withWorkspace(job.value, next);
}

export function withWorkspace(j: Job, next: Workspace | null): Job {
  const kept = { ...j.kept };
  if (next) kept.workspace = structuredClone(next);
  else delete kept.workspace;
  return { ...j, kept };
}

/** The path of the job's job file once it is known, else "". */
export const jobFilePath = signal('');

export const screen = signal<Screen>('overview');
/** The current step, 0 to 8. */
export const step = signal(0);

/** How far a long task (or a stage of one) has come: the page's one progress value. */
export interface Progress {
  done: number;
  total: number;
}

/** The long task now running, shown in the status bar. */
export interface BusyTask {
  label: string;
  progress: Progress | null;
  /** Set by "Stop"; the task looks at it between files. */
  stop: boolean;
  /** False for a task that must run to its end once begun (GPS with its protection pass): no "Stop" is offered. */
  stoppable?: boolean;
  startedMs: number;
}

export const busy = signal<BusyTask | null>(null);

/** While the job's folders are read: the per-stage counts, else null. */
export const reading = signal<(Progress & { stage: string })[] | null>(null);

/** Previews being made in the background, else null. */
export const backgroundPreviews = signal<Progress | null>(null);

/** The fast track's run while it runs. */
export const fastTrackRun = signal<RunState | null>(null);

export const isBusy = computed(() => busy.value !== null || reading.value !== null);

/**
 * Runs a long task as the window's busy task. One at a time: a second task
 * while one runs is refused with a text. The chime plays when a task that took
 * 20 seconds or more ends, unless the fast track runs.
 */
export async function runTask<T>(
  label: string,
  work: (report: (p: Progress) => void, stopped: () => boolean) => Promise<T>,
  options: { stoppable?: boolean } = {},
): Promise<T> {
  if (busy.value) throw new Error(`Wait for "${busy.value.label}" to finish first.`);
  const task: BusyTask = { label, progress: null, stop: false, stoppable: options.stoppable ?? true, startedMs: Date.now() };
  busy.value = task;
  try {
    return await work(
      (p) => {
        if (busy.value?.startedMs === task.startedMs) busy.value = { ...busy.value, progress: p };
      },
      () => busy.value?.stop === true,
    );
  } finally {
    busy.value = null;
    if (chimesAfter(task.startedMs, Date.now(), fastTrackRun.value !== null)) playChime();
  }
}

/** "Stop" in the status bar: asks the busy task to stop after the current file. */
export function requestStop(): void {
  if (busy.value) busy.value = { ...busy.value, stop: true };
}

/** Resolves once no task is busy and the folders are not being read. */
export function whenIdle(): Promise<void> {
  if (!isBusy.value) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = isBusy.subscribe((b) => {
      if (!b) {
        queueMicrotask(() => stop());
        resolve();
      }
    });
  });
}

// Layers that sit above the screens. Their owners set these while they show.
export type Overlay = 'find' | 'offload' | 'briefing' | 'phone' | 'report' | 'review-keys';
export const overlay = signal<Overlay | null>(null);
export const paletteOpen = signal(false);
export const customiseOpen = signal(false);
export const pickerOpen = signal(false);
export const editorOpen = signal(false);
export const viewerOpen = signal(false);
/** One of the confirmation dialogs is open. */
export const confirmOpen = signal(false);
/** The start screen shows the card copying tool's setup when asked. */
export const copySetupWanted = signal(false);

export interface Toast {
  text: string;
  undo?: () => void;
  id: number;
}

export const toast = signal<Toast | null>(null);
let toastTimer: ReturnType<typeof setTimeout> | undefined;
let toastId = 0;

/** One toast at a time; it goes after 6 seconds or when replaced. */
export function showToast(text: string, undo?: () => void): void {
  clearTimeout(toastTimer);
  const id = ++toastId;
  toast.value = { text, undo, id };
  toastTimer = setTimeout(() => {
    if (toast.value?.id === id) toast.value = null;
  }, 6000);
}

export function hideToast(): void {
  clearTimeout(toastTimer);
  toast.value = null;
}

/** The text the problem report opens with (overlay "report"). */
export const problemText = signal('');

export function openProblemReport(text: string): void {
  problemText.value = text;
  overlay.value = 'report';
}

/** The error toast of an unexpected script error. */
export const errorToast = signal<{ text: string; report: string } | null>(null);

/** The back end's answers the rail shows. */
export type ToolStatus = { state: 'waiting' } | { state: 'ok'; version: string } | { state: 'failed'; error: string };
export const exiftool = signal<ToolStatus>({ state: 'waiting' });

/** The Gemini key's status; a failed call counts as no key saved. */
export const keyStatus = signal<KeyStatus>({ saved: false, ending: null, label: null });

/** Replaces the job (opening a saved job, the job feature reading folders). */
export function setJob(next: Job): void {
  job.value = next;
}

/** Applies a change to the job. */
export function updateJob(change: (j: Job) => Job): void {
  job.value = change(job.value);
}
