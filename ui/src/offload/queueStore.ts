// The queue half of the Offload screen: the back end's queue mirrored from its answers and the
// three events, live progress with speed samples, finished offloads with their outcomes, the
// user's acknowledgements, and the actions on entries. The queue itself lives in the program;
// the page only ever shows its latest state, replaced whole.

import { computed, signal } from '@preact/signals';
import { dialog, errorText, windows } from '../bridge';
import {
  offloadAck,
  offloadCancel,
  offloadEject,
  offloadHistory,
  offloadLive,
  offloadOutcome,
  offloadQueueAdd,
  offloadQueueEdit,
  offloadQueueGet,
  offloadQueueStart,
  offloadSeen,
  openReport,
} from '../bridge/commands';
import { on } from '../bridge/events';
import { EMPTY_QUEUE, readQueue, type Finished, type HistoryRow, type Outcome, type QueueEntry, type QueueItem, type QueueState } from '../bridge/offload';
import { callAction, NOT_YET } from '../core/handoff';
import { playChime, type ChimeSound } from '../core/chime';
import { addLog } from '../core/log';
import { job, overlay, showToast } from '../core/state';
import { cameraLine } from './cards';
import { blockingProblems, rollFolder, shortfall, trimSeparators } from './drives';
import { addSample } from './estimates';
import { doneLogLine, itemLabel } from './queue';
import { history, isPending, live, queue, queueRead, type Live } from './queueState';
import { fileText, ROLLS_FILE } from './settings';
import * as store from './store';
import type { SourceEntry } from './store';

export { history, live, queue, type Live };
export const finished = signal<Record<string, Finished>>({});
export const outcomes = signal<Record<string, Outcome | 'loading'>>({});
export const acked = signal<Record<string, boolean>>({});
export const detailsOpen = signal<Record<string, boolean>>({});
export const stopping = signal<Set<string>>(new Set());
export const joinByThemselves = signal(true);
export const camChips = signal<Record<string, string>>({});
export const clock = signal(Date.now());
/** This opening's lines of the activity log, shown on the screen too. */
export const log = signal<{ text: string; warn: boolean }[]>([]);
let openNow = false;

const warn = (e: unknown) => (store.message.value = { text: errorText(e), tone: 'warn' });
function note(text: string, isWarn = false): void {
  log.value = [...log.value, { text, warn: isWarn }];
  addLog(text, isWarn ? 'warn' : 'info');
}

export async function refreshHistory(): Promise<void> {
  try {
    const rows = await offloadHistory();
    if (openNow && Array.isArray(rows)) history.value = rows as HistoryRow[];
  } catch {
    // What was shown stays.
  }
}

async function readQueueState(): Promise<void> {
  try {
    const q = readQueue(await offloadQueueGet());
    if (openNow) setQueue(q);
  } catch {
    if (openNow) setQueue(EMPTY_QUEUE);
  }
  if (openNow && !queueRead.value) {
    queueRead.value = true;
    store.notice();
  }
}

// While cards are being copied, closing the window or the tab asks first: closing stops the
// copy (it can be resumed later from the journal). A tab is guarded with beforeunload; the
// window shell holds the window's close request and hands it to the page. The guard follows
// the queue's own events, so it stays right after the screen is closed.
let guardOn = false;
let guardListening = false;
let asking = false;
const guard = (e: BeforeUnloadEvent) => {
  if (!guardOn) return;
  e.preventDefault();
  e.returnValue = '';
};
export function setCloseGuard(on: boolean): void {
  const changed = on !== guardOn;
  guardOn = on;
  if (typeof window !== 'undefined') {
    window.removeEventListener('beforeunload', guard);
    if (on) window.addEventListener('beforeunload', guard);
  }
  if (changed) void windows.holdClose(on).catch(() => undefined);
}

export const CLOSE_QUESTION = 'Cards are being copied. If Quenwick closes now, the copy stops; it can be resumed later from the journal. Close anyway?';

/** The window's held close request: asked about while copying, else the window closes. */
export async function onCloseRequested(): Promise<void> {
  if (asking) return;
  if (guardOn) {
    asking = true;
    const yes = await dialog.confirm(CLOSE_QUESTION, { title: 'Copy in progress', kind: 'warning', okLabel: 'Close' }).catch(() => false);
    asking = false;
    if (!yes) return;
  }
  await windows.destroy().catch(() => undefined);
}

async function followQueueForGuard(): Promise<void> {
  if (guardListening) return;
  guardListening = true;
  await on('offload-queue', (q) => setCloseGuard(q.running));
  await on('close-requested', () => void onCloseRequested());
}

/** The queue state replaced whole; the queue's end rings the chime once. */
function setQueue(q: QueueState): void {
  setCloseGuard(q.running);
  const was = queue.value.running;
  queue.value = q;
  if (was && !q.running && q.entries.some((e) => e.state === 'done') && store.settings.value.chime) {
    chime();
    void windows.requestAttention().catch(() => undefined);
  }
}

/** Reads everything back and listens to the three events; the returned function stops it. */
export async function openQueue(): Promise<() => void> {
  openNow = true;
  void followQueueForGuard();
  const stops: (() => void)[] = [];
  stops.push(await on('offload-progress', (p) => openNow && onProgress(p.id, p.progress)));
  stops.push(await on('offload-done', (f) => openNow && void onDone(f)));
  stops.push(await on('offload-queue', (q) => openNow && setQueue(q)));
  const tick = setInterval(() => (clock.value = Date.now()), 1000);
  await refreshHistory();
  await readQueueState();
  fetchOutcomes();
  try {
    const l = await offloadLive();
    for (const f of l.finished as Finished[]) {
      finished.value = { ...finished.value, [f.id]: f };
      void offloadSeen(f.id).catch(() => undefined);
    }
    for (const r of l.running as { id: string; progress?: Live['progress']; startedMs?: number }[]) {
      live.value = { ...live.value, [r.id]: { progress: r.progress, samples: [], startedMs: r.startedMs ?? Date.now() } };
    }
  } catch {
    // Nothing running is shown.
  }
  return () => {
    openNow = false;
    clearInterval(tick);
    for (const s of stops) s();
    live.value = {};
    finished.value = {};
    outcomes.value = {};
    acked.value = {};
    detailsOpen.value = {};
    stopping.value = new Set();
    log.value = [];
  };
}

export function onProgress(id: string, progress: Live['progress'], now = Date.now()): void {
  const old = live.value[id] ?? { samples: [], startedMs: now };
  const samples = progress && typeof progress.workDone === 'number' ? addSample(old.samples, { t: now, work: progress.workDone }) : old.samples;
  live.value = { ...live.value, [id]: { ...old, progress, samples } };
}

async function onDone(f: Finished): Promise<void> {
  finished.value = { ...finished.value, [f.id]: f };
  if (f.outcome) outcomes.value = { ...outcomes.value, [f.id]: f.outcome };
  const s = new Set(stopping.value);
  s.delete(f.id);
  stopping.value = s;
  const { [f.id]: _gone, ...rest } = live.value;
  live.value = rest;
  void offloadSeen(f.id).catch(() => undefined);
  void refreshHistory();
  void store.refreshSpeeds(false);
  const r = f.row;
  const entry = queue.value.entries.find((e) => e.offloadId === f.id);
  const whole = entry?.item.wholeVolume ?? false;
  if (store.settings.value.ejectWhenSafe && r.safe && r.status === 'done' && whole && f.outcome && f.outcome.warnings.length === 0) {
    try {
      await offloadEject(r.source);
      note(`${r.volumeName} is Safe to format and was ejected.`);
      void store.pollVolumes();
    } catch (e) {
      note(errorText(e), true);
    }
  }
  const line = doneLogLine(f, whole);
  note(line.text, line.warn);
}

// ---- Queueing ------------------------------------------------------------------------------

/**
 * A source is ready when checked, without problems, and its roll name is good; and once its
 * camera read has answered, so that a card queued the moment it is checked still carries its
 * camera into its record, its roll name and its queue entry.
 */
export function isReady(s: SourceEntry): boolean {
  if (!s.check || s.reading || s.camReading || store.sourceProblems(s).length > 0) return false;
  return s.clone || store.reusing(s) || store.names.value.get(s.key)?.ok === true;
}

/** Ready sources whose card isn't waiting or copying in the queue already: a card is one entry. */
export const readySources = computed(() => store.sources.value.filter((s) => isReady(s) && !queuedFingerprints.value.has(s.check!.identity.fingerprint)));

/** The fingerprints of the cards waiting or copying in the queue: each entry's start, or its offload's (or resumed one's) row. */
export const queuedFingerprints = computed(() => {
  const out = new Set<string>();
  for (const e of queue.value.entries.filter(isPending)) {
    if (e.item.start?.fingerprint) out.add(e.item.start.fingerprint);
    for (const id of [e.offloadId, e.item.resume]) {
      const fp = id ? history.value.find((r) => r.id === id)?.fingerprint : undefined;
      if (fp) out.add(fp);
    }
  }
  return out;
});

function itemOf(s: SourceEntry): QueueItem {
  const check = s.check!;
  const rules = store.rules.value;
  const rollPath = store.rollPathOf(s);
  const reused = store.reusing(s) ? store.reuseFolders(s) : undefined;
  const dests = reused?.length ? [...reused] : store.drives.value.map((d) => rollFolder(d.path, rollPath));
  const evidence: Record<string, string> = {};
  if (s.cam?.make) evidence.cameraMake = s.cam.make;
  if (s.cam?.model) evidence.cameraModel = s.cam.model;
  if (s.cam?.serial) evidence.cameraSerial = s.cam.serial;
  const code = store.cameraCodeOf(s) || s.field?.camera;
  if (code) evidence.cameraCode = code;
  const person = s.field?.custody?.person || s.field?.operatorName;
  if (person) evidence.person = person;
  const cardLabel = s.field?.custody?.label || s.field?.reel;
  const start: QueueItem['start'] = {
    source: check.path,
    dests,
    rollPath,
    fingerprint: check.identity.fingerprint,
    algorithm: rules.algorithm,
    fullVerify: rules.fullVerify,
    minCopies: rules.copies,
    comment: `Named by ${rules.description}`,
    ...(rules.branding ? { branding: rules.branding } : {}),
    ...(cardLabel ? { cardLabel } : {}),
    ...(Object.keys(evidence).length ? { evidence } : {}),
  };
  return {
    key: s.key,
    label: itemLabel(s.label, s.path, s.kind === 'folder', s.clone),
    bytes: check.identity.bytes,
    wholeVolume: check.wholeVolume,
    start,
  };
}

/** Turns ready sources into queue items, takes them off the source list, and queues them. */
export async function queueSources(list: SourceEntry[], startAfter: boolean): Promise<void> {
  if (list.length === 0) return;
  if (blockingProblems(store.drives.value, store.checks.value).length > 0) return;
  const items = list.map(itemOf);
  // New rolls are remembered so the next card's counter moves on.
  const records = list.flatMap((s) => {
    const rec = !s.clone && !store.reusing(s) ? store.names.value.get(s.key)?.record : undefined;
    return rec ? [rec] : [];
  });
  if (records.length > 0) {
    store.rolls.value = [...store.rolls.value, ...records];
    store.saveFile(ROLLS_FILE, store.rolls.value);
  }
  const chips = { ...camChips.value };
  for (const s of list) if (s.cam) chips[s.key] = cameraLine(s.cam);
  camChips.value = chips;
  store.takeSources(list.map((s) => s.key));
  try {
    setQueue(readQueue(await offloadQueueAdd(items)));
    if (startAfter) await offloadQueueStart();
  } catch (e) {
    warn(e);
  }
}

/** The cards that would go with "Copy and verify": the ready sources and the waiting entries. */
export const wouldGo = computed(() => readySources.value.length + queue.value.entries.filter((e) => e.state === 'waiting').length);

export async function copyAndVerify(): Promise<void> {
  store.message.value = null;
  const short = shortfall(store.drives.value, store.checks.value, store.rules.value.copies);
  if (short) {
    const yes = await dialog.confirm(`${short}\n\nCopy anyway?`, { title: 'Before copying', okLabel: 'Copy' }).catch(() => false);
    if (!yes) return;
  }
  const ready = readySources.value;
  if (ready.length > 0) return queueSources(ready, true);
  try {
    await offloadQueueStart();
  } catch (e) {
    warn(e);
  }
}

/** While the queue runs, ready cards not yet in it join by themselves (the runner picks them up). */
export function joinRunning(): void {
  if (!queue.value.running || !joinByThemselves.value) return;
  if (blockingProblems(store.drives.value, store.checks.value).length > 0) return;
  const list = readySources.value;
  if (list.length > 0) void queueSources(list, false);
}

export async function pauseAfter(pause: boolean): Promise<void> {
  await edit('', pause ? 'pause' : 'unpause');
}

export async function edit(key: string, action: string): Promise<void> {
  try {
    setQueue(readQueue(await offloadQueueEdit(key, action)));
  } catch {
    // The reorder and remove actions fail quietly; what was shown stays.
  }
}

// ---- Stop and resume -----------------------------------------------------------------------

export async function stop(id: string): Promise<void> {
  const yes = await dialog
    .confirm('Stop copying this card? Files already verified stay verified, and it can be resumed. The queue stops too.', { title: 'Stop', okLabel: 'Stop' })
    .catch(() => false);
  if (!yes) return;
  stopping.value = new Set([...stopping.value, id]);
  let told = false;
  try {
    told = (await offloadCancel(id)) === true;
  } catch {
    told = false;
  }
  if (told) return;
  const s = new Set(stopping.value);
  s.delete(id);
  stopping.value = s;
  await readQueueState();
  if (queue.value.entries.some((e) => e.offloadId === id && e.state === 'running'))
    store.message.value = { text: "The copy was just starting and didn't stop. Press Stop again.", tone: 'warn' };
}

/** Queues a resume of the offload in place of the entry given (or its finished entry), then starts the queue. */
export async function resume(id: string, replaced?: QueueEntry): Promise<void> {
  const row = history.value.find((r) => r.id === id) ?? finished.value[id]?.row;
  const old = replaced ?? queue.value.entries.find((e) => e.offloadId === id && e.state !== 'running' && e.state !== 'waiting');
  const item: QueueItem = {
    key: `resume-${id}-${Date.now()}`,
    label: old?.item.label ?? row?.volumeName ?? id,
    resume: id,
    bytes: row?.bytes ?? old?.item.bytes ?? 0,
    wholeVolume: old?.item.wholeVolume ?? (row ? store.isWholeVolume(row.source) : false),
  };
  try {
    setQueue(readQueue(await offloadQueueAdd([item])));
  } catch (e) {
    warn(e);
    return;
  }
  if (old) await edit(old.item.key, 'remove');
  try {
    await offloadQueueStart();
  } catch (e) {
    warn(e);
  }
}

/** Stopped rows, and failed ones with something verified, that no entry refers to: the last five, last first. */
export const notFinished = computed(() => {
  const used = new Set(queue.value.entries.flatMap((e) => [e.offloadId, e.item.resume].filter((x): x is string => !!x)));
  return history.value
    .filter((r) => (r.status === 'stopped' || (r.status === 'failed' && r.verifiedEverywhere > 0)) && !used.has(r.id))
    .slice(-5)
    .reverse();
});

// ---- Finished entries ----------------------------------------------------------------------

export const rowOf = (id: string | null | undefined): HistoryRow | undefined =>
  id ? (finished.value[id]?.row ?? history.value.find((r) => r.id === id)) : undefined;

export function outcomeOf(id: string | null | undefined): Outcome | undefined {
  if (!id) return undefined;
  const f = finished.value[id]?.outcome;
  if (f) return f;
  const o = outcomes.value[id];
  return o && o !== 'loading' ? o : undefined;
}

/** Fetches the outcome of every finished entry once. */
export function fetchOutcomes(): void {
  if (!openNow) return;
  for (const e of queue.value.entries) {
    const id = e.offloadId;
    if (!id || e.state === 'running' || e.state === 'waiting') continue;
    if (outcomes.value[id] || finished.value[id]?.outcome) continue;
    void fetchOutcome(id);
  }
}

export async function fetchOutcome(id: string): Promise<void> {
  outcomes.value = { ...outcomes.value, [id]: 'loading' };
  let o: Outcome | undefined;
  try {
    o = ((await offloadOutcome(id)) as Outcome | null) ?? undefined;
  } catch {
    o = undefined;
  }
  // An answer that arrives after the screen closed is dropped, and so is its loading mark: the
  // next opening asks again (and "Add to the job" needs it).
  const { [id]: _gone, ...rest } = outcomes.value;
  outcomes.value = openNow && o ? { ...rest, [id]: o } : rest;
}

export async function acknowledge(id: string, read: boolean): Promise<void> {
  acked.value = { ...acked.value, [id]: read };
  try {
    const row = (await offloadAck(id, read)) as HistoryRow;
    if (!openNow || !row?.id) return;
    history.value = history.value.map((r) => (r.id === row.id ? row : r));
    const f = finished.value[id];
    if (f) finished.value = { ...finished.value, [id]: { ...f, row } };
  } catch {
    // The choice made here still counts while the screen is open.
  }
}

/** Whether the card of a finished row is still plugged in, by the volume list. */
export function stillMounted(row: HistoryRow): boolean {
  return store.volumes.value.some((v) => trimSeparators(v.path) === trimSeparators(row.source));
}

export async function eject(row: HistoryRow): Promise<void> {
  try {
    await offloadEject(row.source);
    store.message.value = { text: `${row.volumeName} was ejected.`, tone: 'info' };
    void store.pollVolumes();
  } catch (e) {
    warn(e);
  }
}

/**
 * Hands a verified copy to the open job: the screen closes and the folder joins the job's
 * folders (once), or starts the job when it has none yet.
 */
export async function addToJob(folder: string, rollPath: string): Promise<void> {
  overlay.value = null;
  const had = job.value.folders.includes(folder);
  const adding = callAction('add-folders', [folder]);
  if (!adding) {
    showToast(NOT_YET);
    return;
  }
  await adding.catch(() => undefined);
  if (had || !job.value.folders.includes(folder)) return;
  const text = `Offloaded ${rollPath}; added to this job.`;
  addLog(text);
  showToast(text);
}

export async function showReport(path: string): Promise<void> {
  try {
    await openReport(path);
  } catch (e) {
    warn(e);
  }
}

// ---- The chime -----------------------------------------------------------------------------

/** The queue's own chime: two sine tones, 880 Hz then 1,318.5 Hz, softly fading. */
const QUEUE_CHIME: ChimeSound = {
  tones: [
    { frequency: 880, start: 0 },
    { frequency: 1318.5, start: 0.16 },
  ],
  peak: 0.18,
  fadeS: 0.9,
  exponential: true,
};

export function chime(): void {
  playChime(QUEUE_CHIME);
}
