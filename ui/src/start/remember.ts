// Keeps the recent jobs up to date: whenever the window's job gets its job
// file path (a new job's file is placed, or a saved job is opened) and the job
// has folders, it goes first in the list. A path set before the folders arrive
// counts once they do.

import { effect } from '@preact/signals';
import { jobName } from '../core/job';
import { job, jobFilePath } from '../core/state';
import { rememberJob } from '../settings/recent';

let following = false;

export function followJobFile(): void {
  if (following) return;
  following = true;
  let last = '';
  effect(() => {
    const path = jobFilePath.value;
    const hasFolders = job.value.folders.length > 0;
    if (!path || path === last || !hasFolders) return;
    const j = job.peek();
    last = path;
    void rememberJob({ path, name: jobName(j) });
  });
}
