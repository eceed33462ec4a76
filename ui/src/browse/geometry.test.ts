import { describe, expect, it } from 'vitest';
import { cropOfDrag, pointIn, shapeRatio, wholePicturePoint, type Point } from './geometry';
import type { TouchUp } from './settings';

describe('the crop a drag draws', () => {
  it.each<[string, Point, Point, number | null, number, ReturnType<typeof cropOfDrag>]>([
    ['free, down and right', { x: 0.2, y: 0.3 }, { x: 0.7, y: 0.9 }, null, 1.5, { x: 0.2, y: 0.3, w: 0.5, h: 0.6 }],
    ['free, up and left from the press point', { x: 0.7, y: 0.9 }, { x: 0.2, y: 0.3 }, null, 1.5, { x: 0.2, y: 0.3, w: 0.5, h: 0.6 }],
    ['the pointer clamped to the picture', { x: 0.5, y: 0.5 }, { x: 1.4, y: -0.3 }, null, 1.5, { x: 0.5, y: 0, w: 0.5, h: 0.5 }],
    ['a drag of 2% in one direction stores nothing', { x: 0.2, y: 0.2 }, { x: 0.22, y: 0.8 }, null, 1.5, null],
    ['a drag under 2% in the other stores nothing', { x: 0.2, y: 0.2 }, { x: 0.8, y: 0.215 }, null, 1.5, null],
    // 1:1 on a 3:2 picture: the height is the width times 1.5, held to the room below.
    ['square on a 3:2 picture', { x: 0.1, y: 0.1 }, { x: 0.5, y: 0.2 }, 1, 1.5, { x: 0.1, y: 0.1, w: 0.4, h: 0.6 }],
    ['square held to the room below', { x: 0.1, y: 0.6 }, { x: 0.9, y: 0.9 }, 1, 1.5, { x: 0.1, y: 0.6, w: 0.4 / 1.5, h: 0.4 }],
    ['16:9 dragged up and left', { x: 0.9, y: 0.9 }, { x: 0.5, y: 0.1 }, 16 / 9, 1.5, { x: 0.5, y: 0.9 - 0.4 * 1.5 / (16 / 9), w: 0.4, h: 0.4 * 1.5 / (16 / 9) }],
  ])('%s', (_, press, pointer, ratio, pictureRatio, expected) => {
    const got = cropOfDrag(press, pointer, ratio, pictureRatio);
    if (expected === null) return expect(got).toBeNull();
    expect(got).not.toBeNull();
    for (const k of ['x', 'y', 'w', 'h'] as const) expect(got![k]).toBeCloseTo(expected[k], 9);
  });

  it('the shapes as width over height, "Original" the shown picture\u2019s own', () => {
    expect(['Free', 'Original', '1:1', '4:5', '3:2', '16:9'].map((s) => shapeRatio(s as never, 1.25))).toEqual([null, 1.25, 1, 0.8, 1.5, 16 / 9]);
  });
});

// Where the developer puts a point of the whole picture on the straightened, cropped render:
// the inverse of its sampling (it turns about the centre and enlarges to fill), then the crop.
function rendered(p: Point, s: TouchUp, aspect: number): Point {
  const W = aspect;
  const a = ((s.straighten ?? 0) * Math.PI) / 180;
  const cs = Math.cos(a);
  const sn = Math.sin(a);
  const fill = Math.max(Math.abs(cs) + Math.abs(sn) / W, Math.abs(cs) + W * Math.abs(sn));
  const dx = p.x * W - W / 2;
  const dy = p.y - 0.5;
  const ox = (fill * (cs * dx + sn * dy) + W / 2) / W;
  const oy = fill * (-sn * dx + cs * dy) + 0.5;
  const c = s.crop ?? { x: 0, y: 0, w: 1, h: 1 };
  return { x: (ox - c.x) / c.w, y: (oy - c.y) / c.h };
}

describe('a white-balance click on the shown render', () => {
  const crop = { x: 0.25, y: 0.1, w: 0.5, h: 0.6 };
  it.each<[string, TouchUp, boolean, number, Point]>([
    ['no crop, no turn', {}, true, 1.5, { x: 0.3, y: 0.7 }],
    ['a crop', { crop }, true, 1.5, { x: 0.4, y: 0.35 }],
    ['a turn', { straighten: 8 }, true, 1.5, { x: 0.6, y: 0.45 }],
    ['a turn the other way on an upright picture', { straighten: -12.5 }, true, 2 / 3, { x: 0.42, y: 0.58 }],
    ['a crop and a turn', { crop, straighten: 5.5 }, true, 1.5, { x: 0.45, y: 0.3 }],
  ])('%s: the click goes back to the point of the whole picture it shows', (_, s, cropShown, aspect, whole) => {
    const shown = rendered(whole, s, aspect);
    const back = wholePicturePoint(shown, s, cropShown, aspect);
    expect(back.x).toBeCloseTo(whole.x, 9);
    expect(back.y).toBeCloseTo(whole.y, 9);
  });

  it('a crop the render leaves out (crop mode) is not applied, and one of 1% or less never is', () => {
    expect(wholePicturePoint({ x: 0.5, y: 0.5 }, { crop }, false, 1.5)).toEqual({ x: 0.5, y: 0.5 });
    expect(wholePicturePoint({ x: 0.5, y: 0.5 }, { crop: { x: 0.2, y: 0.2, w: 0.01, h: 0.5 } }, true, 1.5)).toEqual({ x: 0.5, y: 0.5 });
    // The cropped render's centre is the crop's centre on the whole picture.
    const c = wholePicturePoint({ x: 0.5, y: 0.5 }, { crop }, true, 1.5);
    expect(c.x).toBeCloseTo(0.5);
    expect(c.y).toBeCloseTo(0.4);
    // The turn keeps the centre where it is, and a corner of the render lies inside the picture.
    expect(wholePicturePoint({ x: 0.5, y: 0.5 }, { straighten: 15 }, true, 1.5)).toEqual({ x: 0.5, y: 0.5 });
    const corner = wholePicturePoint({ x: 0, y: 0 }, { straighten: 15 }, true, 1.5);
    expect(corner.x).toBeGreaterThan(0);
    expect(corner.y).toBeGreaterThanOrEqual(0);
  });

  it('a click outside the shown picture is no point at all', () => {
    const box = { left: 100, top: 50, width: 300, height: 200 };
    expect(pointIn(box, 250, 150)).toEqual({ x: 0.5, y: 0.5 });
    expect(pointIn(box, 99, 150)).toBeNull();
    expect(pointIn(box, 250, 251)).toBeNull();
    expect(pointIn({ ...box, width: 0 }, 100, 50)).toBeNull();
  });
});
