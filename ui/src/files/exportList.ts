// "Export list (CSV)": the filtered list, all pages, as a spreadsheet in the
// job's exports folder (else beside the job file). Reports in the activity log,
// and answers a failure's text for the screen to show where the user clicked.

import { addLog } from '../core/log';
import { folderOf, jobName, type CameraGroup, type Job, type JobFile } from '../core/job';
import { errorText } from '../bridge';
import { counted } from '../core/text';
import type { ProtectPosition } from '../core/handoff';
import { csvFileName, filesCsv } from './csv';

export interface ListWriter {
  write(path: string, contents: string): Promise<unknown>;
  reveal(path: string): Promise<unknown>;
}

/** Where the list goes: the exports folder, else the job file's folder, else nowhere (""). */
export function listPath(job: Pick<Job, 'exportsFolder' | 'reference' | 'folders'>, jobFilePath: string): string {
  const folder = job.exportsFolder || (jobFilePath ? folderOf(jobFilePath) : '');
  if (!folder) return '';
  return `${folder.replace(/\/+$/, '')}/${csvFileName(jobName(job))}`;
}

export async function exportList(
  job: Job,
  jobFilePath: string,
  files: readonly JobFile[],
  cameras: readonly CameraGroup[],
  writer: ListWriter,
  protect?: ProtectPosition,
): Promise<{ path: string } | { failure: string }> {
  const path = listPath(job, jobFilePath);
  if (!path) {
    const failure = 'Choose an exports folder in Stills & video first.';
    addLog(failure, 'warn');
    return { failure };
  }
  try {
    await writer.write(path, filesCsv(files, cameras, protect));
  } catch (e) {
    const failure = `Couldn't save the list: ${errorText(e)}`;
    addLog(failure, 'error');
    return { failure };
  }
  addLog(`${counted(files.length, 'file', 'files')} listed in ${path}`);
  writer.reveal(path).catch(() => undefined);
  return { path };
}
