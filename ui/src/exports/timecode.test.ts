import { describe, expect, it } from 'vitest';
import { endTimecode, isDropFrame, rateLabel, readTimecode, startFrame, startTimecode, timeBase, timecodeFormat, writeTimecode } from './timecode';

const clip = (timecode: string | null, fpsNum: number, fpsDen: number, frames = 1800) => ({ timecode, fpsNum, fpsDen, frames });

describe('time codes', () => {
  it('count drop frame only at 30, 60… fps, reading and writing the same frames', () => {
    const cases: [string, number, number, number, string, string][] = [
      // text, num, den, start frame, end after 1800 frames, the start written back
      ['01:00:00;00', 30000, 1001, 107892, '01:01:00;02', '01:00:00;00'],
      ['01:00:00;00', 25, 1, 90000, '01:01:12:00', '01:00:00:00'],
      ['00:09:59;29', 30000, 1001, 17981, '00:10:59;29', '00:09:59;29'],
      ['00:00:59;29', 60000, 1001, 3569, '00:01:29;33', '00:00:59;29'],
      ['10:00:00:00', 24000, 1001, 864000, '10:01:15:00', '10:00:00:00'],
      ['23:59:59:24', 25, 1, 2159999, '00:01:11:24', '23:59:59:24'],
    ];
    for (const [text, num, den, start, end, back] of cases) {
      const c = clip(text, num, den);
      expect([startFrame(c), endTimecode(c), startTimecode(c)], text).toEqual([start, end, back]);
    }
  });

  it('flags drop frame by its separator and time base', () => {
    expect([isDropFrame('01:00:00;00', 30), isDropFrame('01:00:00.00', 60), isDropFrame('01:00:00,00'), isDropFrame('01:00:00;00', 25), isDropFrame('01:00:00:00', 30)]).toEqual([
      true, true, true, false, false,
    ]);
    expect([timecodeFormat(clip('01:00:00;00', 30000, 1001)), timecodeFormat(clip('01:00:00;00', 25, 1)), timecodeFormat(clip(null, 30000, 1001))]).toEqual(['DF', 'NDF', 'NDF']);
  });

  it('reads nothing from texts that are no time codes, and starts those clips at 0', () => {
    for (const text of ['1:00:00', '100:00:00:00', '01:00:00:0', 'ab:cd:ef:gh', '']) expect(readTimecode(text, 25, false), text).toBeNull();
    expect(readTimecode('01:00:00:00', 0, false)).toBeNull();
    expect([startFrame(clip(null, 25, 1)), startFrame(clip('garbage', 25, 1)), endTimecode(clip(null, 25, 1, 50))]).toEqual([0, 0, '00:00:02:00']);
    expect(writeTimecode(-5, 25, false)).toBe('00:00:00:00');
  });

  it('labels rates as editors name them', () => {
    const rates: [number, number, string][] = [[25, 1, '25'], [30000, 1001, '29.97'], [24000, 1001, '23.976'], [60000, 1001, '59.94'], [50, 1, '50'], [48, 2, '24']];
    expect(rates.map(([n, d]) => rateLabel(n, d))).toEqual(rates.map(([, , l]) => l));
    expect([timeBase(30000, 1001), timeBase(24000, 1001), timeBase(0, 1)]).toEqual([30, 24, 0]);
  });
});
