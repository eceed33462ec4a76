import { describe, expect, it } from 'vitest';
import type { FieldTake } from '../tracks/gpx';
import type { LogClip } from './logMatch';
import { takesTable, withTakes } from './logTakes';

const clip = (path: string): LogClip => ({ path, reel: null, timecode: null, fpsNum: 25, fpsDen: 1 });
const take = (over: Partial<FieldTake>): FieldTake => ({ id: 'x', dept: 'camera', t: 0, name: '', circled: false, ...over });

describe("the companion app's takes on the clips", () => {
  const takes = [
    take({ id: 'c1', name: 'A001C003', scene: '12', slate: '4', take: '2', circled: true, camera: 'FX6', lens: '35mm', note: 'dusk' }),
    take({ id: 'c2', name: 'A001C004', take: '1', camera: 'FX6' }),
    take({ id: 'c3', name: '', take: '9' }),
    take({ id: 's1', dept: 'sound', name: 'S001.WAV', scene: '12', take: '3', kind: 'boom', tracks: '2', species: 'lion' }),
    take({ id: 's2', dept: 'sound', name: 'A001C004.wav', take: '5', circled: true }),
  ];

  it('a table per department: scene and slate joined, "Y" when circled, the kit, species and note as comments', () => {
    expect(takesTable(takes, 'camera').rows).toEqual([
      ['A001C003', '12/4', '2', 'Y', 'Camera FX6, Lens 35mm · dusk'],
      ['A001C004', '', '1', '', 'Camera FX6'],
    ]);
    expect(takesTable(takes, 'sound').rows).toEqual([
      ['S001.WAV', '12', '3', '', 'boom, Tracks 2 · lion'],
      ['A001C004.wav', '', '5', 'Y', ''],
    ]);
  });

  it('sound matches lie over camera matches; the details a clip already has win field by field', () => {
    const clips = [clip('/c/A001C003.MOV'), clip('/c/A001C004.MOV'), clip('/s/S001.WAV')];
    const before = { '/c/A001C003.MOV': { take: '7', notes: 'from the slate app' } };
    const after = withTakes(before, takes, clips);
    expect(after).toEqual({
      '/c/A001C003.MOV': { scene: '12/4', take: '7', circled: true, notes: 'from the slate app' },
      '/c/A001C004.MOV': { take: '5', circled: true, notes: 'Camera FX6' },
      '/s/S001.WAV': { scene: '12', take: '3', circled: false, notes: 'boom, Tracks 2 · lion' },
    });
    // Matching again changes nothing, and answers the same object.
    expect(withTakes(after, takes, clips)).toBe(after);
  });
});
