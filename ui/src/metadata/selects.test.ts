import { describe, expect, it } from 'vitest';
import { newJob, type Job, type JobFile } from '../core/job';
import { keywordRecord } from './keywordStore';
import { selectItems, selectsFolder, selectsCopied, thresholdLabel } from './selects';

const file = (path: string, kind: 'still' | 'clip', preview: string): JobFile => ({
  path, name: path.slice(path.lastIndexOf('/') + 1), kind, captured: '', tzOffsetMinutes: null, camera: 'c',
  position: null, place: null, tag: null, keywordsInFile: [], speechSummary: '', preview, hasSound: false, transcript: '',
});

function jobWith(files: JobFile[], kept: Record<string, unknown>, leftOut: string[] = []): Job {
  const j = newJob();
  j.files = files;
  j.leftOut = leftOut;
  j.kept = { ...j.kept, ...kept };
  return j;
}

const rec = (rating: number) => keywordRecord({ keywords: [], rating })!;

describe('the selects', () => {
  // Stars from the keyword record, else from the picks; a preview needed; clips and left-out files never.
  const files = [
    file('/s/A.CR3', 'still', '/p/A.jpg'), // record 5
    file('/s/B.CR3', 'still', '/p/B.jpg'), // record 0, picked 4
    file('/s/C.CR3', 'still', '/p/C.jpg'), // record 3, picked 5: the record holds
    file('/s/D.CR3', 'still', ''), // picked 5 but no preview
    file('/s/E.MOV', 'clip', '/p/E.jpg'), // picked 5, a clip
    file('/s/F.CR3', 'still', '/p/F.jpg'), // picked 4, left out
    file('/s/G.CR3', 'still', '/p/G.jpg'), // nothing: 0
  ];
  const records = new Map([
    ['/s/A.CR3', rec(5)],
    ['/s/B.CR3', rec(0)],
    ['/s/C.CR3', rec(3)],
  ]);
  const j = jobWith(files, { picks: { '/s/B.CR3': 4, '/s/C.CR3': 5, '/s/D.CR3': 5, '/s/E.MOV': 5, '/s/F.CR3': 4, '/s/G.CR3': 'x' } }, ['/s/F.CR3']);

  it.each([
    [5, [['/p/A.jpg', 'A.CR3']]],
    [4, [['/p/A.jpg', 'A.CR3'], ['/p/B.jpg', 'B.CR3']]],
    [3, [['/p/A.jpg', 'A.CR3'], ['/p/B.jpg', 'B.CR3'], ['/p/C.jpg', 'C.CR3']]],
    [1, [['/p/A.jpg', 'A.CR3'], ['/p/B.jpg', 'B.CR3'], ['/p/C.jpg', 'C.CR3']]],
  ])('from %i stars up: each still with a preview, as [preview, name]', (threshold, items) => {
    expect(selectItems(j, records, threshold)).toEqual(items);
  });

  it('go to "Selects N★+" in the exports folder, else beside the job file', () => {
    expect(selectsFolder({ exportsFolder: '/x/exports' }, '/x/quenwick-job.json', 4)).toBe('/x/exports/Selects 4★+');
    expect(selectsFolder({ exportsFolder: '' }, '/x/Day 1/quenwick-job.json', 2)).toBe('/x/Day 1/Selects 2★+');
    expect(selectsFolder({ exportsFolder: '' }, '/quenwick-job.json', 5)).toBe('/Selects 5★+');
    expect(selectsFolder({ exportsFolder: '' }, '', 4)).toBe('');
  });

  it('are offered and reported in the row’s words', () => {
    expect(thresholdLabel(4)).toBe('★★★★ and up');
    expect(selectsCopied(2, '/x/Selects 4★+', 2048)).toBe('2 selects copied to /x/Selects 4★+ (preview JPEGs, 2048 px on the long side).');
  });
});
