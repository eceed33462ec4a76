import { describe, expect, it } from 'vitest';
import { newJob, type JobFile } from '../core/job';
import { handOverPerson, kitIsCamera } from './handover';

const cam = JSON.stringify(['SONY', 'ILCE-7M4', '4455']);
const still = (captured: string): JobFile => ({
  path: '/a/1.ARW', name: '1.ARW', kind: 'still', captured, tzOffsetMinutes: null, camera: cam, position: null, place: null, tag: null,
  keywordsInFile: [], speechSummary: '', preview: '', hasSound: false, transcript: '',
});

function job(notes: unknown[], kitAlias: Record<string, string> = {}) {
  const j = newJob();
  j.cameras = [{ id: cam, label: 'SONY ILCE-7M4 (body 4455)', serial: '4455', clockOffsetSeconds: 0, clockMode: 'zone' }];
  j.kept = { ...j.kept, kitNotes: { '/t/day1.gpx': notes }, kitAlias };
  return j;
}

const at = (iso: string) => Date.parse(iso) / 1000;

describe('hand-overs of a camera body', () => {
  it('the last hand-over of this body within 48 hours before the still names its photographer', () => {
    const j = job([
      { t: at('2024-05-01T06:00:00Z'), kind: 'handover', kit: 'ILCE-7M4', to: 'Ann Lee' },
      { t: at('2024-05-01T09:00:00Z'), kind: 'handover', kit: 'A7M4', to: 'Ben Cho' },
      { t: at('2024-05-01T09:30:00Z'), kind: 'handover', kit: 'FX6', to: 'Cy Dee' },
      { t: at('2024-05-01T11:00:00Z'), kind: 'handover', kit: 'ILCE-7M4', to: 'Di Eve' },
    ], { A7M4: 'SONY ILCE-7M4 #4455' });
    expect(handOverPerson(still('2024:05:01 10:00:00'), j)).toBe('Ben Cho');
    expect(handOverPerson(still('2024:05:03 07:00:00'), j)).toBe('Di Eve');
    expect(handOverPerson(still('2024:05:04 12:00:00'), j)).toBe('');
    expect(handOverPerson(still('2024:05:01 05:00:00'), j)).toBe('');
  });

  it('an alias decides; without one the kit name must be in the camera label', () => {
    expect(kitIsCamera('a7 m4', 'SONY ILCE-7M4 #4455', 'x', { A7M4: 'SONY ILCE-7M4 #4455' })).toBe(true);
    expect(kitIsCamera('a7 m4', 'SONY ILCE-7M4 #4455', 'SONY ILCE-7M4', { A7M4: 'other' })).toBe(false);
    expect(kitIsCamera('ilce 7m4', 'k', 'SONY ILCE-7M4 (body 4455)', {})).toBe(true);
    expect(kitIsCamera('', 'k', 'SONY', {})).toBe(false);
  });
});
