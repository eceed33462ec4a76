import { beforeEach, describe, expect, it } from 'vitest';
import { logEntries } from '../core/log';
import { emptyJob } from '../core/job';
import { exportList, listPath } from './exportList';
import { file } from './testdata/jobFiles';

const written: [string, string][] = [];
const writer = {
  write: async (path: string, contents: string) => void written.push([path, contents]),
  reveal: async () => null,
};

beforeEach(() => {
  written.length = 0;
  logEntries.value = [];
});

describe('export list', () => {
  it('goes to the exports folder, else beside the job file', () => {
    const job = { ...emptyJob(), reference: 'Kruger: day 2', folders: ['/m/DCIM'] };
    expect(listPath({ ...job, exportsFolder: '/exports/' }, '/jobs/k/quenwick-job.json')).toBe('/exports/Kruger day 2 files.csv');
    expect(listPath(job, '/jobs/k/quenwick-job.json')).toBe('/jobs/k/Kruger day 2 files.csv');
    expect(listPath(job, '')).toBe('');
  });

  it('asks for an exports folder when there is none, and writes nothing', async () => {
    expect(await exportList({ ...emptyJob(), folders: ['/m'] }, '', [file({ name: 'a' })], [], writer)).toEqual({
      failure: 'Choose an exports folder in Stills & video first.',
    });
    expect(written).toEqual([]);
    expect(logEntries.value.map((e) => [e.tone, e.text])).toEqual([['warn', 'Choose an exports folder in Stills & video first.']]);
  });

  it('logs where the list went, or why it could not be saved', async () => {
    const job = { ...emptyJob(), folders: ['/m/Okavango'] };
    expect(await exportList(job, '/jobs/o/quenwick-job.json', [file({ name: 'a' }), file({ name: 'b' })], [], writer)).toEqual({
      path: '/jobs/o/Okavango files.csv',
    });
    expect(written[0]?.[0]).toBe('/jobs/o/Okavango files.csv');
    const failing = { ...writer, write: async () => Promise.reject('Not a full file path: x') };
    expect(await exportList(job, '/jobs/o/quenwick-job.json', [file({ name: 'a' })], [], failing)).toEqual({
      failure: "Couldn't save the list: Not a full file path: x",
    });
    expect(logEntries.value.map((e) => [e.tone, e.text])).toEqual([
      ['info', '2 files listed in /jobs/o/Okavango files.csv'],
      ['error', "Couldn't save the list: Not a full file path: x"],
    ]);
  });
});
