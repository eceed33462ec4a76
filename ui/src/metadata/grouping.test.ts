import { describe, expect, it } from 'vitest';
import { newJob, type JobFile } from '../core/job';
import { idParts, regroup } from './grouping';

const id = (make: string, model: string, serial: string) => JSON.stringify([make, model, serial]);
const file = (camera: string, captured: string, n: number): JobFile => ({
  path: `/a/${n}.jpg`, name: `${n}.jpg`, kind: 'still', captured, tzOffsetMinutes: null, camera, position: null, place: null, tag: null,
  keywordsInFile: [], speechSummary: '', preview: '', hasSound: false, transcript: '',
});

function job(files: JobFile[], kept: Record<string, unknown> = {}) {
  const j = newJob();
  j.files = files;
  j.cameras = [...new Set(files.map((f) => f.camera))].map((c) => ({ id: c, label: c, serial: idParts(c)?.[2] ?? '', clockOffsetSeconds: null, clockMode: null }));
  j.kept = { ...j.kept, ...kept };
  return j;
}

describe('camera groups', () => {
  const a = id('Canon', 'Canon EOS R5', '111');
  const b = id('Canon', 'Canon EOS R5', '222');
  const none = id('Canon', 'Canon EOS R5', '');

  it('a body without a serial joins the one same-model body with one; with two it stays apart', () => {
    const merged = regroup(job([file(a, '2024:05:01 10:00:00', 1), file(none, '2024:05:01 11:00:00', 2)]));
    expect(merged.cameras.map((c) => c.label)).toEqual(['Canon EOS R5 (body 111)']);
    expect(merged.files.map((f) => f.camera)).toEqual([a, a]);
    const apart = regroup(job([file(a, '2024:05:01 10:00:00', 1), file(b, '2024:05:01 10:00:00', 2), file(none, '2024:05:01 11:00:00', 3)]));
    expect(apart.cameras.map((c) => c.label)).toEqual(['Canon EOS R5 (body 111)', 'Canon EOS R5 (body 222)', 'Canon EOS R5']);
  });

  it('a split cuts the camera at its days; a file without a time stays before the first split', () => {
    const files = [file(a, '2024:05:01 10:00:00', 1), file(a, '2024:05:02 08:00:00', 2), file(a, '2024:05:03 08:00:00', 3), file(a, '', 4)];
    const j = regroup(job(files, { cameraSplits: { 'Canon Canon EOS R5 #111': ['2024-05-02'] } }));
    expect(j.files.map((f) => f.camera)).toEqual([a, `${a} @2024-05-02`, `${a} @2024-05-02`, a]);
    expect(j.cameras.map((c) => c.id)).toEqual([a, `${a} @2024-05-02`]);
    expect(j.cameras[0]!.label).toMatch(/^Canon EOS R5 \(body 111\), before /);
    expect(j.cameras[1]!.label).toMatch(/^Canon EOS R5 \(body 111\), from /);
    // Each part is still the same body, with its serial (its RAW and JPEG pairs are found by it).
    expect(j.cameras.map((c) => c.serial)).toEqual(['111', '111']);
    // Joining back (the split removed) puts the files back into one group; regrouping again changes nothing.
    const joined = regroup({ ...j, kept: { ...j.kept, cameraSplits: {} } });
    expect(joined.cameras.map((c) => c.label)).toEqual(['Canon EOS R5 (body 111)']);
    expect(regroup(joined)).toBe(joined);
  });
});
