import type { Job } from '../core/job';

/** The label of the job's camera group with this id, or "". */
export function cameraLabelOf(job: Pick<Job, 'cameras'>, id: string): string {
  return job.cameras.find((c) => c.id === id)?.label ?? '';
}
