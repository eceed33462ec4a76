// Quenwick Field's days as the page follows them: asked for when the page
// starts, every two minutes and whenever the window gains focus; the days that
// match the job are offered as tracks; the field folder can be chosen.

import { computed, signal } from '@preact/signals';
import { dialog, errorText } from '../bridge';
import { fieldFolder, fieldInfo as readFieldInfo, setFieldFolder } from '../bridge/commands';
import { addLog } from '../core/log';
import { job, showToast } from '../core/state';
import { savedTracks } from '../core/job';
import { fieldInfoOf, jobDays, offeredDays, usedNotice, type FieldDay, type FieldInfo } from './fieldDays';
import { addTrackFiles } from './tracks';

export const FIELD_POLL_MS = 120_000;

export const fieldInfo = signal<FieldInfo | null>(null);
/** The folder the user chose for Quenwick Field, or null while the usual one is used. */
export const chosenFieldFolder = signal<string | null>(null);
/** Days the user said "Not now" to; the offer comes back when other days arrive. */
const declined = signal<ReadonlySet<string>>(new Set());

export async function refreshFieldInfo(): Promise<void> {
  try {
    fieldInfo.value = fieldInfoOf(await readFieldInfo());
  } catch {
    fieldInfo.value = null;
  }
  try {
    const chosen = await fieldFolder();
    chosenFieldFolder.value = typeof chosen === 'string' && chosen ? chosen : null;
  } catch {
    chosenFieldFolder.value = null;
  }
}

/** The field days offered for the job now. */
export const fieldOffer = computed<FieldDay[]>(() => {
  const j = job.value;
  if (j.files.length === 0) return [];
  return offeredDays(fieldInfo.value, jobDays(j.files.map((f) => f.captured)), savedTracks(j).map((t) => t.path));
});

/** The offer as shown: hidden after "Not now" until days it didn't hold arrive. */
export const shownOffer = computed(() => {
  const days = fieldOffer.value;
  return days.some((d) => !declined.value.has(d.path)) ? days : [];
});

export function declineOffer(): void {
  declined.value = new Set([...declined.value, ...fieldOffer.value.map((d) => d.path)]);
}

/** Adds the downloaded offered days as tracks, each crew day carried by its person. */
export async function useFieldDays(days: readonly FieldDay[] = shownOffer.value): Promise<void> {
  // Oldest first, so the job lists its days in order.
  const ready = days.filter((d) => d.downloaded).sort((a, b) => (a.day === b.day ? a.path.localeCompare(b.path) : a.day < b.day ? -1 : 1));
  if (ready.length === 0) return;
  const carriers: Record<string, string> = {};
  for (const d of ready) if (d.person) carriers[d.path] = d.person;
  const added = await addTrackFiles(ready.map((d) => d.path), carriers);
  if (added.length === 0) return;
  const persons = [...new Set(ready.filter((d) => d.person && added.includes(d.path)).map((d) => d.person!))];
  showToast(usedNotice(added.length, persons));
}

/** "Choose folder…": the folder is recorded and the days read again. */
export async function chooseFieldFolder(): Promise<void> {
  const folder = await dialog.open({ title: "Choose Quenwick Field's folder (the one with Days, Places and Photos in it)", directory: true });
  if (!folder) return;
  try {
    await setFieldFolder(folder);
  } catch (e) {
    addLog(`Couldn't use that folder for Quenwick Field: ${errorText(e)}`, 'error');
    return;
  }
  await refreshFieldInfo();
}

/** "Use the default folder again": the choice is forgotten. */
export async function forgetFieldFolder(): Promise<void> {
  try {
    await setFieldFolder();
  } catch (e) {
    addLog(`Couldn't use that folder for Quenwick Field: ${errorText(e)}`, 'error');
    return;
  }
  await refreshFieldInfo();
}

/** Follows the field data; answers the stop. */
export function followFieldInfo(): () => void {
  void refreshFieldInfo();
  const timer = setInterval(() => void refreshFieldInfo(), FIELD_POLL_MS);
  const onFocus = () => void refreshFieldInfo();
  window.addEventListener('focus', onFocus);
  return () => {
    clearInterval(timer);
    window.removeEventListener('focus', onFocus);
  };
}
