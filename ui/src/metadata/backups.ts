// ExifTool's untouched copies of the files Quenwick wrote into: deleting them
// once the files look right, or putting every file back as it was.

import { dialog, errorText } from '../bridge';
import { deleteBackups, restoreOriginals, type RunResult } from '../bridge/commands';
import { callAction } from '../core/handoff';
import { addLog } from '../core/log';
import { job, runTask } from '../core/state';
import { recordsOf, saveStore, store, withRecords, type KeywordRecord } from './keywordStore';
import { setDone } from './writeKeywords';

/** The steps whose writes a restore takes out of the files: positions, credits and places, keywords. */
export const WRITE_STEPS = [3, 4, 7] as const;

/**
 * One backup command over the job's folders, folder by folder, counting the stills with a
 * backup that each folder holds as done once it is done ("Restoring originals: 120 of 170").
 * The answers are joined as one run's would be.
 */
export async function eachFolder(
  command: (folders: string[]) => Promise<RunResult>,
  report: (p: { done: number; total: number }) => void,
): Promise<RunResult> {
  const folders = [...job.value.folders];
  const backedUp = job.value.files.filter((f) => f.hasBackup).map((f) => f.path);
  const inside = (folder: string) => backedUp.filter((p) => p.startsWith(folder.endsWith('/') ? folder : `${folder}/`)).length;
  const total = backedUp.length;
  let done = 0;
  report({ done, total });
  const joined: RunResult = { ok: true, updated: 0, stdout: '', stderr: '', failed: [] };
  // No folder given runs the command once all the same, as the back end answers it.
  for (const folder of folders.length > 0 ? folders.map((f) => [f]) : [[]]) {
    const r = await command(folder);
    joined.ok = joined.ok && r.ok;
    joined.updated += r.updated;
    joined.stdout = [joined.stdout, r.stdout].filter((t) => t.trim()).join('\n');
    joined.stderr = [joined.stderr, r.stderr].filter((t) => t.trim()).join('\n');
    joined.failed.push(...r.failed);
    done = Math.min(total, done + (folder[0] ? inside(folder[0]) : 0));
    report({ done, total });
  }
  return joined;
}

export async function deleteAllBackups(n: number): Promise<string | null> {
  const yes = await dialog.confirm(
    `Delete ${n} untouched backup copies? After this, the GPS, credits, places and keywords written here can't be undone.`,
    { title: 'Delete backups', kind: 'warning', okLabel: 'Delete backups', cancelLabel: 'Cancel' },
  );
  if (!yes) return null;
  try {
    return await runTask(
      'Deleting backups',
      async (report) => {
        try {
          const r = await eachFolder(deleteBackups, report);
          if (r.stderr.trim()) addLog(r.stderr.trim(), 'warn');
          const text = r.stdout.trim() || 'Backups deleted.';
          addLog(text);
          return text;
        } finally {
          await callAction('rescan');
        }
      },
      { stoppable: false },
    );
  } catch (e) {
    addLog(`Couldn't delete the backups: ${errorText(e)}`, 'error');
    return errorText(e);
  }
}

export async function restoreAllOriginals(): Promise<string | null> {
  const yes = await dialog.confirm(
    'Put every raw file back as it was before Quenwick first changed it? All GPS, credits, place names, keywords and captions written here will be removed.',
    { title: 'Restore originals', kind: 'warning', okLabel: 'Restore originals', cancelLabel: 'Cancel' },
  );
  if (!yes) return null;
  try {
    return await runTask(
      'Restoring originals',
      async (report) => {
        const r = await eachFolder(restoreOriginals, report);
        if (r.stderr.trim()) addLog(r.stderr.trim(), 'warn');
        const text = r.stdout.trim() || 'Originals restored.';
        addLog(text);
        // Nothing written here is in the files any more: the keywords and stars aren't saved,
        // and the steps that wrote GPS, credits and places and keywords are no longer done.
        const s = store.value;
        if (s) {
          const changes = new Map<string, Partial<KeywordRecord>>();
          for (const path of recordsOf(s.doc).keys()) changes.set(path, { written: false, writtenKeywords: undefined, ratingSaved: 0 });
          await saveStore(withRecords(s.doc, changes)).catch((e: unknown) => addLog(`Couldn't save the keyword store: ${errorText(e)}`, 'error'));
        }
        setDone(WRITE_STEPS, false);
        await callAction('rescan');
        return text;
      },
      { stoppable: false },
    );
  } catch (e) {
    addLog(`Couldn't restore the originals: ${errorText(e)}`, 'error');
    return errorText(e);
  }
}
