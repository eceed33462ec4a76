import { describe, expect, it } from 'vitest';
import { jobDocument, jobFileText, newJob, openJobDocument, type Job, type JobFile } from './job';
import { markOf, putBack, rejectedPaths, takeOut, withMarks } from './picks';

const still = (path: string): JobFile => ({
  path, name: path.slice(path.lastIndexOf('/') + 1), kind: 'still', captured: '', tzOffsetMinutes: null, camera: 'c',
  position: null, place: null, tag: null, keywordsInFile: [], speechSummary: '', preview: '', hasSound: false, transcript: '',
});

function job(): Job {
  const j = newJob();
  j.folders = ['/s'];
  j.files = ['/s/1.CR3', '/s/1.JPG', '/s/2.CR3', '/s/3.CR3'].map(still);
  j.leftOut = ['/s/3.CR3'];
  j.kept = {
    ...j.kept,
    picks: { '/s/1.CR3': 3, '/s/2.CR3': 5 },
    picksSaved: { '/s/1.CR3': 3 },
    rejects: ['/s/3.CR3'],
    edits: { '/s/1.CR3': { exposure: 0.5 } },
    photoPlace: { '/s/1.CR3': 'g1', '/s/2.CR3': 'g1' },
    pins: [{ id: 'p1', name: 'Hide', lat: 1, lon: 2, paths: ['/s/1.CR3', '/s/2.CR3'] }],
  };
  return j;
}

describe('the marks in the job file', () => {
  it('sit beside picks as a list of rejected paths; a job file without it has none rejected', () => {
    const old = jobDocument(JSON.stringify({ version: 1, folders: ['/s'], picks: { '/s/1.CR3': 4 } }))!;
    const opened = openJobDocument(old, newJob()).job;
    expect(markOf(opened.kept, '/s/1.CR3')).toEqual({ path: '/s/1.CR3', stars: 4, rejected: false });
    const marked = withMarks(opened, [{ path: '/s/2.CR3', stars: 0, rejected: true }]);
    const text = jobFileText(marked, 0, new Date(0));
    expect(Object.keys(JSON.parse(text)).join(' ')).toMatch(/picks picksSaved rejects captionDateline/);
    const again = openJobDocument(jobDocument(text)!, newJob()).job;
    expect([...rejectedPaths(again.kept)]).toEqual(['/s/2.CR3']);
  });

  it('stars take a rejection away; a rejection takes the stars; no stars leave no entry', () => {
    let j = withMarks(job(), [{ path: '/s/3.CR3', stars: 2, rejected: false }, { path: '/s/2.CR3', stars: 0, rejected: true }]);
    expect([markOf(j.kept, '/s/3.CR3'), markOf(j.kept, '/s/2.CR3')]).toEqual([
      { path: '/s/3.CR3', stars: 2, rejected: false },
      { path: '/s/2.CR3', stars: 0, rejected: true },
    ]);
    expect(j.kept.picks).toEqual({ '/s/1.CR3': 3, '/s/3.CR3': 2 });
    // A rejected path that also has stars (a merged job) reads as without them.
    j = { ...j, kept: { ...j.kept, picks: { ...(j.kept.picks as object), '/s/2.CR3': 4 } } };
    expect(markOf(j.kept, '/s/2.CR3').stars).toBe(0);
  });
});

describe('a move to the Trash', () => {
  it('takes the moved paths out of every part of the job and puts back only those that came back', () => {
    const before = job();
    const { job: out, taken } = takeOut(before, ['/s/1.CR3', '/s/1.JPG', '/s/3.CR3']);
    expect(out.files.map((f) => f.path)).toEqual(['/s/2.CR3']);
    expect(out.leftOut).toEqual([]);
    expect(out.kept.picks).toEqual({ '/s/2.CR3': 5 });
    expect(out.kept.picksSaved).toEqual({});
    expect(out.kept.rejects).toEqual([]);
    expect(out.kept.edits).toEqual({});
    expect(out.kept.photoPlace).toEqual({ '/s/2.CR3': 'g1' });
    expect((out.kept.pins as { paths: string[] }[])[0]!.paths).toEqual(['/s/2.CR3']);

    const some = putBack(out, taken, ['/s/1.CR3']);
    expect(some.files.map((f) => f.path)).toEqual(['/s/1.CR3', '/s/2.CR3']);
    expect(some.kept.picks).toEqual({ '/s/2.CR3': 5, '/s/1.CR3': 3 });
    expect(some.leftOut).toEqual([]);

    const all = putBack(out, taken, ['/s/1.CR3', '/s/1.JPG', '/s/3.CR3']);
    expect(all.files.map((f) => f.path)).toEqual(before.files.map((f) => f.path));
    expect(all.leftOut).toEqual(['/s/3.CR3']);
    expect(all.kept.rejects).toEqual(['/s/3.CR3']);
    expect(all.kept.edits).toEqual(before.kept.edits);
    expect(all.kept.photoPlace).toEqual(before.kept.photoPlace);
    expect((all.kept.pins as { paths: string[] }[])[0]!.paths.sort()).toEqual(['/s/1.CR3', '/s/2.CR3']);
  });
});
