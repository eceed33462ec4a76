import { describe, expect, it } from 'vitest';
import { burstEndAfter, burstsOf, burstStartBefore, burstWindow, capturedSeconds, type BurstFrame } from './bursts';

const f = (camera: string, time: number | null, seq: number | null = null, captured = ''): BurstFrame => ({ camera, time, seq, captured });

describe('bursts', () => {
  it.each([
    ['two cameras in the same second are never one burst', [f('A', 100), f('B', 100)], []],
    ['a sequence gap of two ends a burst even at the same time', [f('A', 100, 1), f('A', 100, 2), f('A', 100, 4), f('A', 100, 5)], [[0, 1], [2, 3]]],
    ['the next sequence number within 5 s follows', [f('A', 100, 7), f('A', 104.9, 8)], [[0, 1]]],
    ['the next sequence number 5 s later does not', [f('A', 100, 7), f('A', 105, 8)], []],
    ['sub-second picker times: up to 0.7 s', [f('A', 100), f('A', 100.7), f('A', 101.5)], [[0, 1]]],
    ['times going backwards end a burst', [f('A', 100), f('A', 99.9)], []],
    ['the job capture text counts to 1 s', [f('A', null, null, '2024:05:01 09:30:00'), f('A', null, null, '2024:05:01 09:30:01'), f('A', null, null, '2024:05:01 09:30:03')], [[0, 1]]],
    ['no times and no sequence numbers: no burst', [f('A', null), f('A', null)], []],
  ])('%s', (_, frames, bursts) => {
    expect(burstsOf(frames)).toEqual(bursts);
  });

  it('reads the job capture text as UTC', () => {
    expect(capturedSeconds('2024:05:01 12:34:56')).toBe(1714566896);
    expect(capturedSeconds('')).toBeNull();
  });

  it('the Burst view shows up to 8 frames around the current one', () => {
    expect(burstWindow([10, 29], 10)).toEqual([10, 11, 12, 13, 14, 15, 16, 17]);
    expect(burstWindow([10, 29], 20)).toEqual([17, 18, 19, 20, 21, 22, 23, 24]);
    expect(burstWindow([10, 29], 29)).toEqual([22, 23, 24, 25, 26, 27, 28, 29]);
    expect(burstWindow([0, 2], 1)).toEqual([0, 1, 2]);
  });

  it('[ and ] step by bursts', () => {
    const bursts: [number, number][] = [[2, 4], [5, 7]];
    expect(burstStartBefore(bursts, 4)).toBe(2);
    expect(burstStartBefore(bursts, 5)).toBe(2); // the earlier burst's start
    expect(burstStartBefore(bursts, 2)).toBe(1); // a frame in no burst
    expect(burstEndAfter(bursts, 3, 10)).toBe(5);
    expect(burstEndAfter(bursts, 6, 10)).toBe(8);
    expect(burstEndAfter(bursts, 9, 10)).toBe(9);
  });
});
