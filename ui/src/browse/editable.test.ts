import { describe, expect, it } from 'vitest';
import { canTouchUp } from './editable';
import { renderSize } from './TouchUp';

describe('which pictures can be touched up', () => {
  const here = { engine: '3', helperMissing: false };
  it.each<[string, string, 'still' | 'clip', typeof here, boolean]>([
    ['a DNG', '/s/IMG_1.dng', 'still', here, true],
    ['a raw in capitals', '/s/DSC_1.NEF', 'still', here, true],
    ['a Phase One', '/s/CF001.IIQ', 'still', here, true],
    ['a JPEG', '/s/IMG_1.JPG', 'still', here, false],
    ['a clip', '/s/A001.raw', 'clip', here, false],
    ['a name without extension', '/s/dng', 'still', here, false],
    ['no on-device engine', '/s/IMG_1.dng', 'still', { engine: null as unknown as string, helperMissing: false }, false],
    ['the helper found missing this run', '/s/IMG_1.dng', 'still', { engine: 'picture model', helperMissing: true }, false],
  ])('%s: %s', (_, path, kind, a, yes) => {
    expect(canTouchUp({ path, kind }, a)).toBe(yes);
  });

  it.each([
    [1200, 800, 1, 1200],
    [1200, 800, 2, 2400],
    [1900, 900, 2, 2560],
    [0, 0, 2, 1600],
    [300.4, 200, 1.5, 451],
  ])('a stage of %s × %s at %s device pixels a point renders at %s', (w, h, dpr, px) => {
    expect(renderSize(w, h, dpr)).toBe(px);
  });
});
