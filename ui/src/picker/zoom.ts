// The picker's zoom: fit, or a scale (1 = one picture pixel per screen pixel) around a centre
// given as fractions of the upright picture. Keys, the wheel and clicks step between them as
// the screen's rules say; `placement` turns a zoom into where the picture lies on the stage.
// Pure functions.

export type Zoom = { kind: 'fit' } | { kind: 'scale'; scale: number; cx: number; cy: number };

export const FIT: Zoom = { kind: 'fit' };
export const MAX_SCALE = 4;
export const MIN_SCALE = 0.25;

export interface Point {
  x: number;
  y: number;
}

/** A focus point of the sensor's frame on the upright picture (orientation 3, 6 and 8 turn it). */
export function orientedPoint(p: Point, orientation: number): Point {
  if (orientation === 3) return { x: 1 - p.x, y: 1 - p.y };
  if (orientation === 6) return { x: 1 - p.y, y: p.x };
  if (orientation === 8) return { x: p.y, y: 1 - p.x };
  return p;
}

/** The focus box on the upright picture: at least 2% wide and 3% high. */
export function focusBox(focus: readonly [number, number, number, number], orientation: number): { x: number; y: number; w: number; h: number } {
  const c = orientedPoint({ x: focus[0], y: focus[1] }, orientation);
  const turned = orientation === 6 || orientation === 8;
  const w = Math.max(0.02, turned ? focus[3] : focus[2]);
  const h = Math.max(0.03, turned ? focus[2] : focus[3]);
  return { x: c.x - w / 2, y: c.y - h / 2, w, h };
}

const at = (scale: number, p: Point): Zoom => ({ kind: 'scale', scale, cx: p.x, cy: p.y });

/** Z (level 1) or Shift-Z (level 2): that zoom at the focus point; the same key at the same zoom returns to fit. */
export function zoomKey(z: Zoom, level: 1 | 2, focus: Point): Zoom {
  return z.kind === 'scale' && z.scale === level ? FIT : at(level, focus);
}

/** "+": from fit to 50% at the focus point, else ×1.5 up to 400%. */
export function zoomIn(z: Zoom, focus: Point): Zoom {
  if (z.kind === 'fit') return at(0.5, focus);
  return { ...z, scale: Math.min(MAX_SCALE, z.scale * 1.5) };
}

/** "-": ÷1.5, back to fit below 25%. */
export function zoomOut(z: Zoom): Zoom {
  if (z.kind === 'fit') return z;
  const s = z.scale / 1.5;
  return s < MIN_SCALE ? FIT : { ...z, scale: s };
}

/** Ctrl-wheel: ×exp(-deltaY / 120) around the pointer (a point of the picture), up to 4; back to fit at or below the fit scale ×1.02. */
export function wheelZoom(z: Zoom, fitScale: number, deltaY: number, pointer: Point): Zoom {
  const from = z.kind === 'fit' ? fitScale : z.scale;
  const s = Math.min(MAX_SCALE, from * Math.exp(-deltaY / 120));
  if (s <= fitScale * 1.02) return FIT;
  if (z.kind === 'fit') return at(s, pointer);
  // The picture point under the pointer stays under it.
  const k = from / s;
  return { kind: 'scale', scale: s, cx: pointer.x + (z.cx - pointer.x) * k, cy: pointer.y + (z.cy - pointer.y) * k };
}

/** A click: on a fitted picture 100% at that spot, on a zoomed one back to fit. */
export function clickZoom(z: Zoom, spot: Point): Zoom {
  return z.kind === 'fit' ? at(1, spot) : FIT;
}

/** A press that moved more than 3 pixels is a drag, not a click. */
export const isDrag = (dx: number, dy: number) => Math.hypot(dx, dy) > 3;

/** The scale at which the picture fills the stage (a small picture is enlarged to fill it too). */
export function fitScale(stage: { w: number; h: number }, pic: { w: number; h: number }, dpr: number): number {
  if (pic.w <= 0 || pic.h <= 0) return 1;
  return Math.min((stage.w * dpr) / pic.w, (stage.h * dpr) / pic.h);
}

/**
 * Where the picture lies on the stage, in CSS pixels: its size and its top-left corner. A zoomed
 * picture keeps its centre on the stage's centre, moved only as far as keeps the picture
 * covering the stage.
 */
export function placement(stage: { w: number; h: number }, pic: { w: number; h: number }, z: Zoom, dpr: number): { w: number; h: number; left: number; top: number; scale: number } {
  const scale = z.kind === 'fit' ? fitScale(stage, pic, dpr) : z.scale;
  const w = (pic.w * scale) / dpr;
  const h = (pic.h * scale) / dpr;
  const axis = (size: number, room: number, c: number) => {
    if (size <= room || z.kind === 'fit') return (room - size) / 2;
    return Math.min(0, Math.max(room - size, room / 2 - c * size));
  };
  return { w, h, left: axis(w, stage.w, z.kind === 'scale' ? z.cx : 0.5), top: axis(h, stage.h, z.kind === 'scale' ? z.cy : 0.5), scale };
}

/** A plain wheel pans a zoomed picture: the centre moves by the wheel's pixels on the picture's size. */
export function pan(z: Zoom, dx: number, dy: number, shown: { w: number; h: number }): Zoom {
  if (z.kind === 'fit' || shown.w <= 0 || shown.h <= 0) return z;
  const clamp = (v: number) => Math.min(1, Math.max(0, v));
  return { ...z, cx: clamp(z.cx + dx / shown.w), cy: clamp(z.cy + dy / shown.h) };
}

/** "100%", "150%"… or "Fit". */
export const zoomLabel = (z: Zoom) => (z.kind === 'fit' ? 'Fit' : `${Math.round(z.scale * 100)}%`);
