// Where things are on the picture: the crop a drag draws, and the point of the whole picture
// that a click on the shown render stands for. The developer straightens first (turning the
// picture about its centre and enlarging it just enough to leave no empty corner, its size
// kept) and crops after, while the white balance is read from the whole, unturned picture:
// so a click on a cropped or straightened render goes back through the crop, then through the
// turn, before it is sent. All coordinates are fractions 0..1 with y from the top.

import type { Crop, TouchUp } from './settings';

export interface Point {
  x: number;
  y: number;
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** The crop shapes offered, as width over height; "Original" is the shown picture's own. */
export const CROP_SHAPES = ['Free', 'Original', '1:1', '4:5', '3:2', '16:9'] as const;
export type CropShape = (typeof CROP_SHAPES)[number];

/** The shape's ratio (width over height) for a picture shown at `pictureRatio`; null for Free. */
export function shapeRatio(shape: CropShape, pictureRatio: number): number | null {
  switch (shape) {
    case 'Free':
      return null;
    case 'Original':
      return pictureRatio;
    default: {
      const [w, h] = shape.split(':').map(Number);
      return w! / h!;
    }
  }
}

/** A drag shorter than this, as a share of the picture's side, draws no crop. */
export const MIN_CROP = 0.02;

/**
 * The crop a drag from `press` to `pointer` draws on a picture shown at `pictureRatio` (width
 * over height, 1.5 when unknown), held to `ratio` when a shape has one; null when either side
 * is no longer than 2% of the picture.
 */
export function cropOfDrag(press: Point, pointer: Point, ratio: number | null, pictureRatio: number): Crop | null {
  const p = { x: clamp01(press.x), y: clamp01(press.y) };
  const q = { x: clamp01(pointer.x), y: clamp01(pointer.y) };
  const right = q.x >= p.x;
  const down = q.y >= p.y;
  let w = Math.abs(q.x - p.x);
  let h = Math.abs(q.y - p.y);
  if (ratio !== null && ratio > 0) {
    const R = pictureRatio > 0 ? pictureRatio : 1.5;
    h = Math.min(down ? 1 - p.y : p.y, (w * R) / ratio);
    w = (h * ratio) / R;
  }
  if (!(w > MIN_CROP && h > MIN_CROP)) return null;
  const x = Math.max(0, right ? p.x : p.x - w);
  const y = Math.max(0, down ? p.y : p.y - h);
  return { x, y, w: Math.min(w, 1 - x), h: Math.min(h, 1 - y) };
}

/** The crop the developer applies: both sides over 1% and not the whole picture; else none. */
export function effectiveCrop(crop: Crop | undefined): Crop | null {
  if (!crop) return null;
  if (!(crop.w > 0.01 && crop.h > 0.01)) return null;
  if (!(crop.x > 0 || crop.y > 0 || crop.w < 1 || crop.h < 1)) return null;
  return crop;
}

/**
 * The point of the whole picture (as `develop_neutral` reads it) under a click at `shown` on
 * the render of `settings`; `cropShown` false when the render leaves the crop out (crop mode).
 * `aspect` is the picture's width over its height.
 */
export function wholePicturePoint(shown: Point, settings: TouchUp, cropShown: boolean, aspect: number): Point {
  const crop = cropShown ? effectiveCrop(settings.crop) : null;
  // Back through the crop: a point of the straightened picture.
  const sx = crop ? crop.x + shown.x * crop.w : shown.x;
  const sy = crop ? crop.y + shown.y * crop.h : shown.y;
  const degrees = settings.straighten ?? 0;
  if (!degrees || !Number.isFinite(degrees)) return { x: clamp01(sx), y: clamp01(sy) };
  // Back through the enlargement and the turn, in units where the height is 1.
  const W = aspect > 0 && Number.isFinite(aspect) ? aspect : 1.5;
  const H = 1;
  const a = (degrees * Math.PI) / 180;
  const cs = Math.cos(a);
  const sn = Math.sin(a);
  const fill = Math.max(Math.abs(cs) + (H / W) * Math.abs(sn), Math.abs(cs) + (W / H) * Math.abs(sn));
  const dx = (sx * W - W / 2) / fill;
  const dy = (sy * H - H / 2) / fill;
  const x = (cs * dx - sn * dy + W / 2) / W;
  const y = (sn * dx + cs * dy + H / 2) / H;
  return { x: clamp01(x), y: clamp01(y) };
}

/** A point as fractions of an element's box, or null when it lies outside. */
export function pointIn(box: { left: number; top: number; width: number; height: number }, clientX: number, clientY: number): Point | null {
  if (!(box.width > 0 && box.height > 0)) return null;
  const x = (clientX - box.left) / box.width;
  const y = (clientY - box.top) / box.height;
  return x >= 0 && x <= 1 && y >= 0 && y <= 1 ? { x, y } : null;
}
