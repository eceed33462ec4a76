import { describe, expect, it } from 'vitest';
import { addSample, cardEstimate, durationText, fractionDone, recentRate, remainingTime, sizeText, speedText, totalTime } from './estimates';

describe('estimates', () => {
  it('two drives at 300 and 120 MB/s and a card at 90 MB/s re-read take 203 seconds', () => {
    const s = cardEstimate(9e9, [{ writeMbS: 300 }, { writeMbS: 120 }], 90, true);
    expect(s).toBe(203);
    expect(durationText(s)).toBe('about 3 min');
  });

  it('read-back speeds set the verify rate; the card caps it only when re-read', () => {
    expect(cardEstimate(1e9, [{ writeMbS: 100, readBackMbS: 500 }], 200, false)).toBe(10 + 2 + 3);
    expect(cardEstimate(1e9, [{ writeMbS: 100, readBackMbS: 500 }], 200, true)).toBe(10 + 5 + 3);
  });

  it('a destination without a speed figure makes every estimate and the total none', () => {
    const e = cardEstimate(1e9, [{ writeMbS: 100 }, {}], 90, true);
    expect(e).toBeUndefined();
    expect(cardEstimate(1e9, [], 90, true)).toBeUndefined();
    expect(cardEstimate(0, [{ writeMbS: 1 }], 90, true)).toBeUndefined();
    expect(totalTime([10, e])).toBeUndefined();
    expect(totalTime([10, 20])).toBe(30);
  });

  it('samples over 9 seconds give no rate; over 10 seconds half the work per second', () => {
    const nine = [{ t: 0, work: 0 }, { t: 9000, work: 9e8 }];
    expect(recentRate(nine, 9000)).toBeUndefined();
    const ten = [{ t: 0, work: 0 }, { t: 10_000, work: 2e9 }];
    expect(recentRate(ten, 10_000)).toBe(1e8);
    expect(speedText({ doneBytes: 0, totalBytes: 1, workDone: 2e9, workTotal: 4e9 }, 0, 10_000, ten)).toBe('100 MB/s');
    expect(remainingTime({ doneBytes: 0, totalBytes: 1, workDone: 2e9, workTotal: 4e9 }, ten, 10_000, undefined)).toBe(10);
  });

  it('samples older than 90 seconds are dropped; fractions stay in 0..1', () => {
    expect(addSample([{ t: 0, work: 1 }, { t: 5000, work: 2 }], { t: 91_000, work: 3 })).toEqual([{ t: 5000, work: 2 }, { t: 91_000, work: 3 }]);
    expect(fractionDone({ doneBytes: 5, totalBytes: 4 })).toBe(1);
    expect(fractionDone({ doneBytes: 1, totalBytes: 4, workDone: 3, workTotal: 4 })).toBe(0.75);
    expect(fractionDone({ doneBytes: 0, totalBytes: 0 })).toBe(0);
  });

  it.each([
    [undefined, '?'],
    [999, '999 bytes'],
    [1000, '1.0 KB'],
    [123_456_789, '123 MB'],
    [1.5e9, '1.5 GB'],
    [250e6, '250 MB'],
    [1.5e15, '1,500 TB'],
  ])('size of %s', (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it.each([
    [undefined, ''],
    [Number.NaN, ''],
    [49, 'under a minute'],
    [50, 'about 1 min'],
    [3600, 'about 1 h 0 min'],
    [5430, 'about 1 h 31 min'],
  ])('duration of %s', (s, text) => expect(durationText(s)).toBe(text));
});
