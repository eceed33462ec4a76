// The page's state of the on-set and sound logs: the saved mappings (read once
// when the page starts), the imported table and the form's mapping, the last
// match, and the details it put in the job. A log that can't be read, or a
// save that fails, shows its error and changes no details. The companion app's
// takes are matched again whenever the job's takes or clips change.

import { computed, effect, signal } from '@preact/signals';
import { dialog, errorText } from '../bridge';
import { loadAppFile, readTextFile, saveAppFile } from '../bridge/commands';
import { baseName, logValuesOf, type Job, type LogValues } from '../core/job';
import { job, updateJob } from '../core/state';
import type { FieldTake } from '../tracks/gpx';
import { chooseMapping, MAPPINGS_FILE, newMapping, savedMappingsOf, savedMappingsText, withSaved, type LogMapping } from './logMapping';
import { applyLine, matchLog, withMatch, type LogClip, type LogMatch } from './logMatch';
import { withTakes } from './logTakes';
import { readLog, type LogTable } from './logTable';

export interface Note {
  text: string;
  tone: 'ok' | 'warning' | 'error';
}

export const savedMappings = signal<readonly LogMapping[]>([]);
export const formMapping = signal<LogMapping>(newMapping());
export const imported = signal<{ fileName: string; table: LogTable } | null>(null);
export const lastMatch = signal<LogMatch | null>(null);
export const logNote = signal<Note | null>(null);

let savedRead: Promise<void> | null = null;

/** Reads "log-mappings.json" once; a missing or unreadable file gives no saved mappings. */
export function loadSavedMappings(): Promise<void> {
  savedRead ??= loadAppFile(MAPPINGS_FILE)
    .then((text) => {
      savedMappings.value = savedMappingsOf(text);
    })
    .catch(() => {
      savedMappings.value = [];
    });
  return savedRead;
}

/** The job's clips as matching sees them: every clip of the job, left out or not. */
export function logClips(j: Pick<Job, 'files'>): LogClip[] {
  return j.files.flatMap((f) =>
    f.clip ? [{ path: f.path, reel: f.clip.reel, timecode: f.clip.timecode, fpsNum: f.clip.fpsNum, fpsDen: f.clip.fpsDen }] : [],
  );
}

export const logValues = computed<LogValues>(() => logValuesOf(job.value.kept.logValues));

/** How many of the job's clips have log details. */
export const detailedClips = computed(() => {
  const values = logValues.value;
  return logClips(job.value).filter((c) => Object.keys(values[c.path] ?? {}).length > 0).length;
});

const LOG_FILTERS = [{ name: 'Log', extensions: ['csv', 'ale', 'txt', 'tsv', 'CSV', 'ALE', 'TXT', 'TSV'] }];

/** Reads a log file into the form: its table, and the first mapping that fits it. */
export async function readLogFile(path: string): Promise<void> {
  const fileName = baseName(path);
  let table: LogTable;
  try {
    table = readLog(fileName, await readTextFile(path));
  } catch (e) {
    logNote.value = { text: errorText(e), tone: 'error' };
    return;
  }
  await loadSavedMappings();
  imported.value = { fileName, table };
  lastMatch.value = null;
  logNote.value = null;
  const fit = chooseMapping(savedMappings.value, table);
  if (fit) formMapping.value = { ...fit, fields: { ...fit.fields } };
}

/** "Import a log…"; a dialog that can't open says why in the section. */
export async function importLog(): Promise<void> {
  let chosen: string | null;
  try {
    chosen = await dialog.open({ title: 'Choose a log export (CSV or ALE)', filters: LOG_FILTERS });
  } catch (e) {
    logNote.value = { text: `Couldn't choose a log: ${errorText(e)}`, tone: 'error' };
    return;
  }
  if (chosen) await readLogFile(chosen);
}

/** "Apply to the clips": every row matched; each matched clip's details replaced by this import's. */
export function applyToClips(): void {
  const got = imported.value;
  if (!got) return;
  const match = matchLog(got.table, formMapping.value, logClips(job.value));
  updateJob((j) => ({ ...j, kept: { ...j.kept, logValues: withMatch(logValuesOf(j.kept.logValues), match) } }));
  lastMatch.value = match;
  logNote.value = { text: applyLine(got.fileName, match), tone: match.unmatched.length > 0 ? 'warning' : 'ok' };
}

/** "Save mapping": the form's mapping under the name, written to "log-mappings.json"; a failed write is shown. */
export async function saveMapping(name: string): Promise<void> {
  const list = withSaved(savedMappings.value, formMapping.value, name);
  if (!list) return;
  savedMappings.value = list;
  formMapping.value = { ...formMapping.value, name: name.trim() };
  try {
    await saveAppFile(MAPPINGS_FILE, savedMappingsText(list));
  } catch (e) {
    logNote.value = { text: `Couldn't save ${MAPPINGS_FILE}: ${errorText(e)}`, tone: 'error' };
  }
}

/** "Forget imported log details": every clip's details go; the takes stay and come back with the next change. */
export function forgetLogDetails(): void {
  updateJob((j) => ({ ...j, kept: { ...j.kept, logValues: {} } }));
  lastMatch.value = null;
}

const takesOf = (j: Job): FieldTake[] => (Array.isArray(j.kept.fieldTakes) ? (j.kept.fieldTakes as FieldTake[]) : []);

/** Matches the companion app's takes again whenever the job's takes or its files change. */
export function followTakes(): () => void {
  let seen: [unknown, unknown] = [undefined, undefined];
  return effect(() => {
    const j = job.value;
    if (seen[0] === j.kept.fieldTakes && seen[1] === j.files) return;
    seen = [j.kept.fieldTakes, j.files];
    if (takesOf(j).length === 0) return;
    queueMicrotask(() =>
      updateJob((now) => {
        const before = logValuesOf(now.kept.logValues);
        const after = withTakes(before, takesOf(now), logClips(now));
        return after === before ? now : { ...now, kept: { ...now.kept, logValues: after } };
      }),
    );
  });
}
