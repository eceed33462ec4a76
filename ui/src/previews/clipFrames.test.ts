import { describe, expect, it } from 'vitest';
import type { ClipRecord } from '../bridge/commands';
import type { JobFile } from '../core/job';
import { clipsWanting, frameCount, frameRequest, framesPerMinOf, logBoostOf, thumbRequest, withClipFailure, withClipFrames } from './clipFrames';

function clip(path: string, durationSec: number, preview = '', audioOnly = false): JobFile {
  return {
    path, name: path.slice(path.lastIndexOf('/') + 1), kind: 'clip', captured: '', tzOffsetMinutes: null, camera: 'c', position: null,
    place: null, tag: null, keywordsInFile: [], speechSummary: '', preview, hasSound: false, transcript: '',
    clip: { durationSec, audioOnly } as ClipRecord,
  };
}

describe('how many pictures a clip gets', () => {
  it('counts by the minute, 3 to 60', () => {
    const cases: [number, number, number][] = [
      [0, 3, 3], [Number.NaN, 3, 3], [-5, 3, 3], [59, 3, 3], [61, 3, 4], [600, 3, 30], [3600, 3, 60], [90, 10, 15], [7200, 0.5, 60],
    ];
    for (const [d, r, want] of cases) expect(frameCount(d, r), `${d} s at ${r}`).toBe(want);
  });
  it('reads the job settings, else 3 a minute and the boost on', () => {
    expect([framesPerMinOf({}), framesPerMinOf({ framesPerMin: 6 }), framesPerMinOf({ framesPerMin: 0 }), framesPerMinOf({ framesPerMin: '6' })]).toEqual([3, 6, 3, 3]);
    expect([logBoostOf({}), logBoostOf({ logBoost: false }), logBoostOf({ logBoost: 0 })]).toEqual([true, false, true]);
    expect(frameRequest(clip('/c/A.mov', 600), { maxPx: 1024, logBoost: false }, '/p')).toEqual({
      clip: '/c/A.mov', outDir: '/p', durationSec: 600, count: 30, maxPx: 1024, boost: false,
    });
    expect(thumbRequest(clip('/c/A.mov', 600), {}, '/p')).toEqual({ clip: '/c/A.mov', outDir: '/p', durationSec: 600, count: 1, maxPx: 480, boost: true });
  });
});

describe('which clips want pictures', () => {
  it('those without, and those made at another frames-per-minute', () => {
    const files = [
      clip('/c/none.mov', 60),
      clip('/c/same.mov', 60, '/p/same_f1.jpg'),
      clip('/c/other.mov', 60, '/p/other_f1.jpg'),
      clip('/c/old-right.mov', 600, '/p/o_f1.jpg'),
      clip('/c/old-wrong.mov', 600, '/p/w_f1.jpg'),
      { ...clip('/c/still.jpg', 0), kind: 'still' as const },
    ];
    const previews = {
      '/c/same.mov': { frames: ['a', 'b', 'c'], perMin: 3 },
      '/c/other.mov': { frames: ['a', 'b', 'c'], perMin: 6 },
      '/c/old-right.mov': { path: '/p/o_f1.jpg', frames: Array.from({ length: 30 }, (_, i) => `f${i}`) },
      '/c/old-wrong.mov': { path: '/p/w_f1.jpg', frames: ['a'] },
    };
    expect(clipsWanting(files, previews, 3).map((f) => f.path)).toEqual(['/c/none.mov', '/c/other.mov', '/c/old-wrong.mov']);
  });
});

describe('what an answer changes', () => {
  it('stores the frames record and sets the preview', () => {
    const c = clip('/c/A.mov', 12.5);
    const wav = clip('/c/S.wav', 4, '', true);
    const out = withClipFrames([c, wav], { '/c/A.mov': { error: 'before' } }, c, ['/p/A_f1.jpg', '/p/A_f2.jpg'], 3);
    expect(out.files[0]!.preview).toBe('/p/A_f1.jpg');
    expect(out.files[1]).toBe(wav);
    expect(out.previews['/c/A.mov']).toEqual({
      raw: '/c/A.mov', preview: '/p/A_f1.jpg', frames: ['/p/A_f1.jpg', '/p/A_f2.jpg'], method: 'frames', perMin: 3, width: 0, height: 0,
      path: '/p/A_f1.jpg', durationSec: 12.5,
    });
    expect(withClipFrames([wav], {}, wav, ['/p/S_f1.jpg'], 3).previews['/c/S.wav']).toMatchObject({ soundOnly: true, frames: ['/p/S_f1.jpg'] });
  });
  it('records a failure and keeps pictures made before', () => {
    const previews = withClipFailure({ '/c/A.mov': { path: '/p/A_f1.jpg', frames: ['/p/A_f1.jpg'], perMin: 6 } }, '/c/A.mov', 'No picture');
    expect(previews['/c/A.mov']).toEqual({ path: '/p/A_f1.jpg', frames: ['/p/A_f1.jpg'], perMin: 6, error: 'No picture' });
    expect(withClipFailure({}, '/c/B.mov', "Couldn't grab frames from /c/B.mov")).toEqual({ '/c/B.mov': { error: "Couldn't grab frames from /c/B.mov" } });
  });
});
