// Browser tests against the loopback host can hand the page a job before it
// loads (window.__quenwickTestJob, set by the test's init script), so the
// screens can be tried with files before the job feature reads real folders.
// The desktop window never reads it, and nothing in the page sets it.

import { emptyJob, type Job } from './job';

declare global {
  interface Window {
    __quenwickTestJob?: Partial<Job> & { jobFilePath?: string };
  }
}

export function testSeed(scope: Window = window): { job: Job; jobFilePath: string } | null {
  if (scope.webkit?.messageHandlers?.quenwick) return null;
  const seed = scope.__quenwickTestJob;
  if (!seed || typeof seed !== 'object') return null;
  const { jobFilePath = '', ...rest } = seed;
  return { job: { ...emptyJob(), ...rest }, jobFilePath };
}
