import { describe, expect, it } from 'vitest';
import type { ClipShots } from '../bridge/commands';
import { closingLine, mergeShots, shotEntries, shotKeywords, shotsText } from './shots';

const clip: ClipShots = {
  highFrameRate: true,
  clipped: true,
  shots: [
    { start: 0, end: 2.345, motion: 'pan', labels: [['Bird', 0.9], ['sky', 0.8], ['tree', 0.7], ['water', 0.6], ['boat', 0.5]] },
    { start: 2.345, end: 4.5, motion: '', labels: [] },
    { start: 4.5, end: 6, motion: 'static', labels: [['bird', 0.7]] },
  ],
};

describe('shot lists into the keyword store', () => {
  it('the words of the shots, with the clip’s speed and sound', () => {
    expect(shotKeywords(clip)).toEqual(['pan', 'Bird', 'sky', 'tree', 'water', 'boat', 'static', 'bird', 'high frame rate', 'clipped sound']);
  });

  it('one entry a shot, its times to the hundredth and at most four keywords', () => {
    expect(shotEntries(clip)).toEqual([
      { start: 0, end: 2.35, text: 'pan · Bird, sky, tree, water' },
      { start: 2.35, end: 4.5, text: 'shot' },
      { start: 4.5, end: 6, text: 'static · bird' },
    ]);
  });

  it.each([
    ['a clip without a record', undefined, ['pan', 'Bird', 'sky', 'tree', 'water', 'boat', 'static', 'high frame rate', 'clipped sound'], 3, false],
    [
      'a record with a shot list of its own and approved keywords',
      { keywords: ['BIRD', 'river'], caption: 'c', shots: [{ start: 0, end: 9, text: 'Gemini' }], approved: true, written: true, error: 'old' },
      ['BIRD', 'river', 'pan', 'sky', 'tree', 'water', 'boat', 'static', 'high frame rate', 'clipped sound'],
      1,
      false,
    ],
  ])('%s', (_, record, keywords, shots, approved) => {
    const next = mergeShots(record, clip);
    expect(next.keywords).toEqual(keywords);
    expect((next.shots as unknown[]).length).toBe(shots);
    expect(next.approved === true).toBe(approved);
    expect('error' in next).toBe(false);
    if (record) expect(next.caption).toBe('c');
  });

  it('keeps the marks when nothing new was found', () => {
    const record = { keywords: ['pan', 'high frame rate'], approved: true, written: true };
    const next = mergeShots(record, { highFrameRate: true, clipped: false, shots: [{ start: 0, end: 1, motion: 'Pan', labels: [] }] });
    expect(next).toMatchObject({ keywords: ['pan', 'high frame rate'], approved: true, written: true });
  });

  it('closes with how many clips had shots, and why the others had none', () => {
    expect(closingLine(8, 10, 2)).toBe(
      "Shot lists found on this computer for 8 of 10 clips (2 couldn't be read: cinema raw such as BRAW and R3D needs its proxies).",
    );
    expect(closingLine(3, 3, 0)).toBe('Shot lists found on this computer for 3 of 3 clips.');
    expect(shotsText(true)).toContain('clipped sound, and keywords for each shot from the picture model. The shot lists');
    expect(shotsText(false)).toContain('clipped sound. The shot lists');
  });
});
