// ExifTool's untouched copies of the files Quenwick wrote into: deleting them
// once the files look right, or putting every file back as it was.

import { dialog, errorText } from '../bridge';
import { deleteBackups, restoreOriginals } from '../bridge/commands';
import { callAction } from '../core/handoff';
import { addLog } from '../core/log';
import { job, runTask } from '../core/state';
import { recordsOf, saveStore, store, withRecords, type KeywordRecord } from './keywordStore';
import { setDone } from './writeKeywords';

/** The steps whose writes a restore takes out of the files: positions, credits and places, keywords. */
export const WRITE_STEPS = [3, 4, 7] as const;

export async function deleteAllBackups(n: number): Promise<string | null> {
  const yes = await dialog.confirm(
    `Delete ${n} untouched backup copies? After this, the GPS, credits, places and keywords written here can't be undone.`,
    { title: 'Delete backups', kind: 'warning', okLabel: 'Delete backups', cancelLabel: 'Cancel' },
  );
  if (!yes) return null;
  try {
    return await runTask('Deleting backups', async () => {
      try {
        const r = await deleteBackups([...job.value.folders]);
        if (r.stderr.trim()) addLog(r.stderr.trim(), 'warn');
        const text = r.stdout.trim() || 'Backups deleted.';
        addLog(text);
        return text;
      } finally {
        await callAction('rescan');
      }
    });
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
    return await runTask('Restoring originals', async () => {
      const r = await restoreOriginals([...job.value.folders]);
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
    });
  } catch (e) {
    addLog(`Couldn't restore the originals: ${errorText(e)}`, 'error');
    return errorText(e);
  }
}
