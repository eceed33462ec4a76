import { describe, expect, it } from 'vitest';
import type { PickFacts } from '../bridge/commands';
import type { PickMark } from '../core/picks';
import { barText, burstLabel, cameraLine, shownIndexes, type Filter } from './frames';

const m = (path: string, stars = 0, rejected = false): PickMark => ({ path, stars, rejected });
// 0 unrated, 1-3 a burst (2 rejected), 4 starred, 5 rejected.
const marks = [m('a'), m('b', 2), m('c', 0, true), m('d'), m('e', 5), m('f', 0, true)];
const bursts: [number, number][] = [[1, 3]];

describe('the filters', () => {
  it.each<[Filter, Map<string, number>, number[]]>([
    ['all', new Map(), [0, 1, 2, 3, 4, 5]],
    ['unrated', new Map(), [0, 3]],
    ['starred', new Map(), [1, 4]],
    ['rejected', new Map(), [2, 5]],
    ['sharpest', new Map(), [0, 1, 4]],
    ['sharpest', new Map([['c', 9], ['d', 3]]), [0, 2, 4]],
  ])('%s with %j measured', (filter, sharp, shown) => {
    expect(shownIndexes(marks, filter, bursts, sharp)).toEqual(shown);
  });

  it('the bar counts the frames', () => {
    expect(barText(1, 6, marks)).toBe('2 of 6 · 2 starred · 2 rejected · 2 unrated');
    expect(barText(0, 0, marks)).toBe('Nothing here');
  });
});

describe('the camera line and the burst label', () => {
  const facts: PickFacts = {
    path: '/a', jpegStart: null, jpegLength: null, orientation: 1, focus: null, frame: null, shutter: 1 / 250, aperture: 2.8, iso: 800, focal: 400,
    ev: -0.7, lens: 'RF100-500mm F4.5-7.1 L IS USM', model: null, af: 'AI Servo AF · Zone AF', time: Date.UTC(2024, 4, 1, 6, 12, 3, 456) / 1000, seq: 3,
  };
  it('joins what the camera says', () => {
    expect(cameraLine(facts)).toBe('1/250 s · f/2.8 · ISO 800 · 400 mm · −0.7 EV · RF100-500mm F4.5-7.1 L IS USM · AI Servo AF · Zone AF · 06:12:03.456');
    expect(cameraLine({ ...facts, shutter: 0.3, ev: 1, lens: null, af: null, time: null })).toBe('0.3 s · f/2.8 · ISO 800 · 400 mm · +1.0 EV');
  });

  it.each<[number, Map<string, number>, string]>([
    [2, new Map(), 'burst 2 of 3'],
    [2, new Map([['c', 5]]), 'burst 2 of 3 · sharpest so far'],
    [2, new Map([['b', 4], ['c', 5], ['d', 1]]), 'burst 2 of 3 · sharpest in burst'],
    [1, new Map([['b', 4], ['c', 5]]), 'burst 1 of 3 · detail at focus 80% of the sharpest'],
  ])('frame %d with %j measured', (i, sharp, label) => {
    expect(burstLabel([1, 3], i, marks.map((x) => x.path), sharp)).toBe(label);
  });
});
