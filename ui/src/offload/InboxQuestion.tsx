// The watch for notes another offload tool leaves when it has copied a card: each note is read,
// notes that can't be used or whose copy is already in the job are filed away silently, and for
// the others the page asks whether to add the copy to the open job (or adds it without asking,
// when the user said so and the copy is a plain folder on a drive). One question at a time.

import { render } from 'preact';
import { effect, signal } from '@preact/signals';
import { fileExists, loadAppFile, offloadInboxDone, offloadInboxList, offloadVolumes } from '../bridge/commands';
import { callAction } from '../core/handoff';
import { jobName } from '../core/job';
import { addLog } from '../core/log';
import { isBusy, job, showToast } from '../core/state';
import { inFolders, lastComponent, mayAddByItself, parseNote, type InboxNote, type ParsedNote } from './inbox';
import './inbox.css';

export const CHECK_EVERY_MS = 120_000;

export const question = signal<{ note: InboxNote; parsed: ParsedNote } | null>(null);
let checking = false;

const done = (name: string) => offloadInboxDone(name).catch(() => undefined);

async function autoAdd(): Promise<boolean> {
  try {
    const text = await loadAppFile('offshoot.json');
    if (typeof text !== 'string') return false;
    const value = JSON.parse(text) as { autoAdd?: unknown } | null;
    return value?.autoAdd === true;
  } catch {
    return false;
  }
}

/** Whether the copy may join the job without asking: an existing folder, neither "/" nor on a system volume. */
async function safeToAddByItself(destination: string): Promise<boolean> {
  try {
    const isFolder = (await fileExists(`${destination.replace(/\/+$/, '')}/.`)) === true;
    const rows = await offloadVolumes();
    const list = Array.isArray(rows) ? (rows as { path: string; system: boolean }[]) : [];
    // The root file system holds every path, so the copy must lie on a volume of its own (a
    // drive) that isn't a system volume.
    const drives = list.filter((r) => !r.system).map((r) => r.path.replace(/\/+$/, ''));
    const onDrive = drives.some((v) => v !== '' && (destination === v || destination.startsWith(`${v}/`)));
    return onDrive && mayAddByItself(destination, isFolder, list.filter((r) => r.system).map((r) => r.path));
  } catch {
    return false;
  }
}

/** Adds the copy to the job; the message only when the job's folders grew. */
export async function addDestination(destination: string, message: string): Promise<void> {
  const had = job.value.folders.includes(destination);
  const adding = callAction('add-folders', [destination]);
  if (!adding) return;
  await adding.catch(() => undefined);
  if (had || !job.value.folders.includes(destination)) return;
  addLog(message);
  showToast(message);
}

/** One check of the inbox. */
export async function checkInbox(): Promise<void> {
  if (checking || question.value || job.value.folders.length === 0) return;
  checking = true;
  try {
    let notes: InboxNote[];
    try {
      const listed = await offloadInboxList();
      notes = Array.isArray(listed) ? (listed as InboxNote[]) : [];
    } catch {
      return;
    }
    for (const note of notes) {
      const parsed = typeof note?.text === 'string' ? parseNote(note.text) : undefined;
      if (!parsed || inFolders(parsed.destination, job.value.folders)) {
        await done(note.name);
        continue;
      }
      if (!isBusy.value && (await autoAdd()) && (await safeToAddByItself(parsed.destination))) {
        await done(note.name);
        await addDestination(parsed.destination, `OffShoot finished copying ${lastComponent(parsed.destination)}; added to this job.`);
        return;
      }
      question.value = { note, parsed };
      return;
    }
  } finally {
    checking = false;
  }
}

async function answer(add: boolean): Promise<void> {
  const q = question.value;
  if (!q) return;
  question.value = null;
  await done(q.note.name);
  if (add) await addDestination(q.parsed.destination, `Added ${lastComponent(q.parsed.destination)} from OffShoot.`);
  await checkInbox();
}

export function InboxQuestion() {
  const q = question.value;
  if (!q) return null;
  const name = lastComponent(q.parsed.destination);
  return (
    <div class="q-toast q-inbox-question" role="status">
      <span class="q-toast-text">
        OffShoot finished copying <strong>{name}</strong>
        {q.parsed.preset ? ` (${q.parsed.preset})` : ''}. Add it to {jobName(job.value)}?
      </span>
      <button type="button" class="q-btn q-btn-small" disabled={isBusy.value} onClick={() => void answer(true)}>
        Add
      </button>
      <button type="button" class="q-btn q-btn-small q-btn-quiet" onClick={() => void answer(false)}>
        Not this one
      </button>
    </div>
  );
}

/** Starts the watch: now, every two minutes, when the window gains focus, and when the job gets folders. */
export function watchInbox(): void {
  if (typeof document === 'undefined') return;
  const root = document.createElement('div');
  root.className = 'q-inbox';
  document.body.append(root);
  render(<InboxQuestion />, root);
  setInterval(() => void checkInbox(), CHECK_EVERY_MS);
  window.addEventListener('focus', () => void checkInbox());
  let count = -1;
  effect(() => {
    const n = job.value.folders.length;
    if (n === count) return;
    count = n;
    if (n > 0) void checkInbox();
  });
}
