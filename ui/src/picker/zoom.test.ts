import { describe, expect, it } from 'vitest';
import { clickZoom, FIT, focusBox, isDrag, orientedPoint, placement, wheelZoom, zoomIn, zoomKey, zoomOut, type Zoom } from './zoom';

const at = (scale: number, cx = 0.3, cy = 0.6): Zoom => ({ kind: 'scale', scale, cx, cy });
const focus = { x: 0.3, y: 0.6 };

describe('zoom', () => {
  it.each([
    ['Z from fit: 100% at the focus point', () => zoomKey(FIT, 1, focus), at(1)],
    ['Z again: back to fit', () => zoomKey(at(1), 1, focus), FIT],
    ['Shift-Z from 100%: 200%', () => zoomKey(at(1), 2, focus), at(2)],
    ['+ from fit: 50% at the focus point', () => zoomIn(FIT, focus), at(0.5)],
    ['+ multiplies by 1.5', () => zoomIn(at(1), focus), at(1.5)],
    ['+ stops at 400%', () => zoomIn(at(3), focus), at(4)],
    ['- divides by 1.5', () => zoomOut(at(1.5)), at(1)],
    ['- below 25% returns to fit', () => zoomOut(at(0.3)), FIT],
    ['a click on a fitted picture: 100% there', () => clickZoom(FIT, { x: 0.9, y: 0.1 }), at(1, 0.9, 0.1)],
    ['a click on a zoomed one: fit', () => clickZoom(at(2), focus), FIT],
    ['the wheel back to near the fit scale: fit', () => wheelZoom(at(0.21), 0.2, 120, focus), FIT],
  ])('%s', (_, run, want) => {
    const got = run();
    if (want.kind === 'fit') expect(got).toEqual(FIT);
    else expect(got).toMatchObject({ kind: 'scale', cx: want.cx, cy: want.cy, scale: expect.closeTo(want.scale, 9) });
  });

  it('the wheel zooms by exp(-deltaY/120) up to 4, the point under the pointer staying put', () => {
    const z = wheelZoom(at(1, 0.5, 0.5), 0.2, -120, { x: 0.7, y: 0.5 });
    expect(z).toMatchObject({ scale: expect.closeTo(Math.E, 9), cx: expect.closeTo(0.7 + (0.5 - 0.7) / Math.E, 9) });
    expect(wheelZoom(at(3), 0.2, -1200, focus)).toMatchObject({ scale: 4 });
  });

  it('a press moving more than 3 pixels is a drag', () => {
    expect([isDrag(3, 0), isDrag(2, 2.3), isDrag(0, 3.1)]).toEqual([false, true, true]);
  });

  it('the focus point and box follow the orientation', () => {
    expect(orientedPoint({ x: 0.2, y: 0.1 }, 1)).toEqual({ x: 0.2, y: 0.1 });
    expect(orientedPoint({ x: 0.2, y: 0.1 }, 3)).toEqual({ x: 0.8, y: 0.9 });
    expect(orientedPoint({ x: 0.2, y: 0.1 }, 6)).toEqual({ x: 0.9, y: 0.2 });
    expect(orientedPoint({ x: 0.2, y: 0.1 }, 8)).toEqual({ x: 0.1, y: 0.8 });
    // A box at least 2% wide and 3% high; sideways orientations swap its sides.
    expect(focusBox([0.5, 0.5, 0, 0], 1)).toEqual({ x: 0.49, y: 0.485, w: 0.02, h: 0.03 });
    expect(focusBox([0.5, 0.5, 0.1, 0.2], 6)).toMatchObject({ w: 0.2, h: 0.1 });
  });

  it('100% is one picture pixel per screen pixel; a zoomed picture stays covering the stage', () => {
    const stage = { w: 1000, h: 500 };
    const pic = { w: 6000, h: 4000 };
    expect(placement(stage, pic, FIT, 1)).toMatchObject({ w: 750, h: 500, left: 125, top: 0 });
    // A small picture is enlarged to fill the stage too.
    expect(placement(stage, { w: 400, h: 300 }, FIT, 1)).toMatchObject({ h: 500, top: 0 });
    expect(placement(stage, pic, at(1, 0.5, 0.5), 2)).toMatchObject({ w: 3000, h: 2000, left: -1000, top: -750 });
    expect(placement(stage, pic, at(1, 0, 0), 1)).toMatchObject({ left: 0, top: 0 });
    expect(placement(stage, pic, at(1, 1, 1), 1)).toMatchObject({ left: -5000, top: -3500 });
  });
});
