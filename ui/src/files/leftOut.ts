// Leaving a file out of the job and bringing it back. The left-out list is the
// job's own (it travels with the job file); left-out files drop out of every step.

import type { Job } from '../core/job';

export function leaveOut(job: Job, path: string): Job {
  if (job.leftOut.includes(path)) return job;
  return { ...job, leftOut: [...job.leftOut, path] };
}

export function bringBack(job: Job, path: string): Job {
  if (!job.leftOut.includes(path)) return job;
  return { ...job, leftOut: job.leftOut.filter((p) => p !== path) };
}
