// The open job goes to the library 8 seconds after it last changed, never
// while a job is being opened or merged. Failures are silent: the next change
// sends it again.

import { effect } from '@preact/signals';
import { libraryIndexJob } from '../bridge/commands';
import { job, jobFilePath } from '../core/state';
import { opening } from './jobFile';
import { libraryJob } from './library';

export const INDEX_DELAY_MS = 8000;

export function followLibrary(): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return effect(() => {
    void job.value;
    void jobFilePath.value;
    if (opening.value) return;
    clearTimeout(timer);
    timer = setTimeout(() => {
      if (opening.peek()) return;
      const sent = libraryJob(job.peek(), jobFilePath.peek());
      if (sent) libraryIndexJob(sent).catch(() => undefined);
    }, INDEX_DELAY_MS);
  });
}
