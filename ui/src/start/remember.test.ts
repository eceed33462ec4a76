import { describe, expect, it } from 'vitest';
import { useTransport } from '../bridge';
import { emptyJob } from '../core/job';
import { job, jobFilePath } from '../core/state';
import { recentJobs } from '../settings/recent';
import { followJobFile } from './remember';

describe('recent jobs follow the job file', () => {
  it('enters a job whose file path was set before its folders arrived', () => {
    useTransport({
      send: async () => null,
      connect: async () => undefined,
      assetUrl: (p) => p,
      label: 'main',
      kind: 'browser',
    });
    recentJobs.value = [];
    job.value = emptyJob();
    jobFilePath.value = '';
    followJobFile();
    jobFilePath.value = '/jobs/sabi/quenwick-job.json';
    expect(recentJobs.value).toEqual([]);
    job.value = { ...emptyJob(), folders: ['/media/card/DCIM'], reference: 'Sabi Sand' };
    expect(recentJobs.value.map((r) => [r.path, r.name])).toEqual([['/jobs/sabi/quenwick-job.json', 'Sabi Sand']]);
    // Later changes to the same job don't enter it again.
    job.value = { ...job.value, client: 'Wild Frontiers' };
    expect(recentJobs.value).toHaveLength(1);
  });
});
