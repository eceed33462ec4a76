import { describe, expect, it } from 'vitest';
import { newJob, type JobFile } from '../core/job';
import { groupKey, otherCamera, withOffsets } from './clockStore';

const file = (camera: string, tz: number | null): JobFile => ({
  path: `/a/${camera}-${tz}`, name: 'x', kind: 'still', captured: '2024:05:01 10:00:00', tzOffsetMinutes: tz, camera, position: null, place: null,
  tag: null, keywordsInFile: [], speechSummary: '', preview: '', hasSound: false, transcript: '',
});

describe('clock offsets on the camera groups', () => {
  const canon = JSON.stringify(['Canon', 'Canon EOS R5', '0123456']);
  const sony = JSON.stringify(['SONY', 'ILCE-7M4', '']);
  const nikon = JSON.stringify(['NIKON', 'Z 8', '']);
  const job = () => {
    const j = newJob();
    j.files = [file(canon, null), file(sony, 120), file(sony, 120), file(nikon, 60), file(nikon, 120)];
    j.cameras = [canon, sony, nikon].map((id) => ({ id, label: id, serial: '', clockOffsetSeconds: null, clockMode: null }));
    return j;
  };

  it('a stored record gives its offset; files all in one zone give a zone record; mixed zones give none', () => {
    const j = job();
    j.kept = { ...j.kept, clocks: { 'Canon Canon EOS R5 #0123456': { mode: 'zone', cameraZone: '+03:00' } } };
    expect(groupKey(j.cameras[0]!)).toBe('Canon Canon EOS R5 #0123456');
    expect(withOffsets(j).cameras.map((c) => [c.clockOffsetSeconds, c.clockMode])).toEqual([
      [-10800, 'zone'],
      [-7200, 'zone'],
      [null, null],
    ]);
  });

  it('a zone read from the files leaves an offset set elsewhere alone; nothing changed gives the same job', () => {
    const j = job();
    j.cameras[1] = { ...j.cameras[1]!, clockOffsetSeconds: 0, clockMode: 'track' };
    const next = withOffsets(j);
    expect(next.cameras[1]).toEqual(j.cameras[1]);
    expect(withOffsets(next)).toBe(next);
  });
});

describe('the camera of a clock photo', () => {
  const canon = JSON.stringify(['Canon', 'Canon EOS R5', '0123456']);
  const sony = JSON.stringify(['SONY', 'ILCE-7M4', '']);
  const j = newJob();
  j.files = [file(canon, null), file(sony, null)];
  j.cameras = [
    { id: `${canon} @2024-05-02`, label: 'Canon EOS R5 (body 0123456), from 2 May', serial: '0123456', clockOffsetSeconds: null, clockMode: null },
    { id: canon, label: 'Canon EOS R5 (body 0123456), before 2 May', serial: '0123456', clockOffsetSeconds: null, clockMode: null },
    { id: sony, label: 'SONY ILCE-7M4', serial: '', clockOffsetSeconds: null, clockMode: null },
  ];
  const photo = (path: string, over = {}) => ({ path, fileName: 'x', captured: '2024:05:01 10:00:00', ...over });

  it.each([
    ['a file of the job from another part of the same camera', photo(`/a/${canon}-null`), ''],
    ['a file of the job from another camera', photo(`/a/${sony}-null`), 'SONY ILCE-7M4'],
    ['a file from elsewhere of the same body', photo('/elsewhere/1.jpg', { make: 'Canon', model: 'Canon EOS R5', serial: '0123456' }), ''],
    ['a file from elsewhere of another body', photo('/elsewhere/1.jpg', { make: 'Canon', model: 'Canon EOS R5', serial: '9' }), 'Canon EOS R5 (body 9)'],
    ['a file from elsewhere that names no camera', photo('/elsewhere/1.jpg'), ''],
  ])('%s', (_, p, want) => {
    expect(otherCamera(j, j.cameras[0]!, p)).toBe(want);
  });
});
