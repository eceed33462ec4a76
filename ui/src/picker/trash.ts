// The job's trash flow: the unrated (and, when ticked, the rejected) frames with their JPEG
// twins are planned, moved to the Trash on "Move to Trash" and put back on "Put back". What the
// job held of the moved files (marks, saved marks, left-out entry, tag record, touch-up, place,
// pins) leaves it with them and comes back with them; nothing leaves that wasn't moved. An
// answer to an earlier plan request than the current one is dropped.

import { signal } from '@preact/signals';
import { errorText } from '../bridge';
import { offloadVolumes, trashFiles, trashPlan, untrashFiles, type Trashed } from '../bridge/commands';
import { addLog } from '../core/log';
import { putBack, takeOut, type TakenOut } from '../core/picks';
import { job, runTask, updateJob } from '../core/state';
import { keywordStore } from '../jobs/keywordStore';
import { askedPaths, movedText, nothingMoved, putBackText, type MountedVolume } from './trashText';

export interface TrashAsk {
  unrated: string[];
  rejected: string[];
  twinOf: ReadonlyMap<string, string>;
}

export interface TrashDialogState extends TrashAsk {
  alsoRejected: boolean;
  plan: [string, number][] | null;
  volumes: MountedVolume[];
  warning: string | null;
}

export const trashDialog = signal<TrashDialogState | null>(null);
/** The last move's message. */
export const trashMessage = signal<{ text: string; warn: boolean } | null>(null);

export interface TrashBanner {
  records: Trashed[];
  taken: TakenOut;
  tags: Record<string, unknown>;
}
export const trashBanner = signal<TrashBanner | null>(null);

let planRequest = 0;

/** The frames the dialog asks for now. */
export const dialogFrames = (d: TrashAsk & { alsoRejected: boolean }) => (d.alsoRejected ? [...d.unrated, ...d.rejected] : d.unrated);

async function askPlan(): Promise<void> {
  const d = trashDialog.value;
  if (!d) return;
  const mine = ++planRequest;
  const paths = askedPaths(dialogFrames(d), d.twinOf);
  try {
    const plan = await trashPlan(paths);
    if (mine !== planRequest || !trashDialog.value) return;
    trashDialog.value = { ...trashDialog.value, plan, warning: null };
  } catch (e) {
    if (mine !== planRequest || !trashDialog.value) return;
    trashDialog.value = { ...trashDialog.value, plan: null, warning: errorText(e) };
  }
}

/** Opens the dialog for these frames and asks for the plan and the mounted volumes. */
export function openTrashDialog(ask: TrashAsk): void {
  trashMessage.value = null;
  trashDialog.value = { ...ask, alsoRejected: false, plan: null, volumes: [], warning: null };
  void askPlan();
  void offloadVolumes()
    .then((rows) => {
      const list = Array.isArray(rows) ? rows : [];
      // The system's own volumes are this computer.
      const volumes = list.flatMap((r) => {
        const v = r as Partial<MountedVolume> & { system?: unknown };
        return typeof r === 'object' && r !== null && typeof v.path === 'string' && v.system !== true ? [{ name: String(v.name ?? ''), path: v.path }] : [];
      });
      if (trashDialog.value) trashDialog.value = { ...trashDialog.value, volumes };
    })
    .catch(() => undefined);
}

export function setAlsoRejected(on: boolean): void {
  const d = trashDialog.value;
  if (!d || d.alsoRejected === on) return;
  trashDialog.value = { ...d, alsoRejected: on, plan: null, warning: null };
  void askPlan();
}

export function closeTrashDialog(): void {
  planRequest++;
  trashDialog.value = null;
}

/** "Move to Trash": every path of the plan goes; the moved ones leave the job and are kept for "Put back". */
export async function moveToTrash(): Promise<void> {
  const d = trashDialog.value;
  if (!d?.plan) return;
  const plan = d.plan.map(([p]) => p);
  const frames = dialogFrames(d);
  closeTrashDialog();
  let records: Trashed[];
  try {
    records = await runTask('Moving to the Trash', () => trashFiles(plan));
  } catch (e) {
    trashMessage.value = { text: nothingMoved(errorText(e)), warn: true };
    addLog(trashMessage.value.text, 'error');
    return;
  }
  const moved = records.filter((r) => r.ok);
  const failed = records.filter((r) => !r.ok);
  const gone = moved.map((r) => r.path);
  const out = takeOut(job.value, gone);
  updateJob(() => out.job);
  const tags = takeTags(gone);
  const movedSet = new Set(gone);
  trashMessage.value = movedText(frames.filter((f) => movedSet.has(f)).length, moved.length, failed);
  addLog(trashMessage.value.text, trashMessage.value.warn ? 'warn' : 'info');
  if (moved.length === 0) return;
  const earlier = trashBanner.value;
  trashBanner.value = earlier
    ? { records: [...earlier.records, ...moved], taken: mergeTaken(earlier.taken, out.taken), tags: { ...earlier.tags, ...tags } }
    : { records: moved, taken: out.taken, tags };
}

/** "Put back": the kept records go back; those that couldn't stay in the banner for another try. */
export async function putBackFromTrash(): Promise<void> {
  const b = trashBanner.value;
  if (!b) return;
  let answers: Trashed[];
  try {
    answers = await runTask('Putting files back', () => untrashFiles(b.records));
  } catch (e) {
    trashMessage.value = { text: errorText(e), warn: true };
    return;
  }
  const back = answers.filter((r) => r.ok).map((r) => r.path);
  const failed = answers.filter((r) => !r.ok);
  updateJob((j) => putBack(j, b.taken, back));
  giveTagsBack(b.tags, back);
  trashMessage.value = putBackText(back.length, failed);
  addLog(trashMessage.value.text, trashMessage.value.warn ? 'warn' : 'info');
  trashBanner.value = failed.length > 0 ? { ...b, records: failed.map((r) => ({ ...r, ok: true })) } : null;
}

function takeTags(paths: readonly string[]): Record<string, unknown> {
  const tags = { ...keywordStore.value.tags };
  const out: Record<string, unknown> = {};
  for (const p of paths) {
    if (!(p in tags)) continue;
    out[p] = tags[p];
    delete tags[p];
  }
  if (Object.keys(out).length > 0) keywordStore.value = { ...keywordStore.value, tags };
  return out;
}

function giveTagsBack(taken: Record<string, unknown>, paths: readonly string[]): void {
  const tags = { ...keywordStore.value.tags };
  let changed = false;
  for (const p of paths) {
    if (!(p in taken) || p in tags) continue;
    tags[p] = taken[p];
    changed = true;
  }
  if (changed) keywordStore.value = { ...keywordStore.value, tags };
}

function mergeTaken(a: TakenOut, b: TakenOut): TakenOut {
  const byKey: TakenOut['byKey'] = { ...a.byKey };
  for (const [k, v] of Object.entries(b.byKey)) byKey[k] = { ...(byKey[k] ?? {}), ...v };
  return { files: [...a.files, ...b.files], byKey, rejects: [...a.rejects, ...b.rejects], leftOut: [...a.leftOut, ...b.leftOut], pins: [...a.pins, ...b.pins] };
}
