// Keeps the recent jobs up to date: whenever the window's job gets its job
// file path (a new job's file is placed, or a saved job is opened) and the job
// has folders, it goes first in the list.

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
    const j = job.peek();
    if (!path || path === last || j.folders.length === 0) return;
    last = path;
    void rememberJob({ path, name: jobName(j) });
  });
}
