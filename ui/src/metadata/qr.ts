// Finding the companion app's clock QR code in a photo: the whole picture
// first, then its centre (20 % to 80 % each way, enlarged up to twice), each
// drawn at most 1600 pixels on its longer side and read in both polarities.

import jsQR from 'jsqr';
import { clockQr, type ClockReading } from './clocks';

export interface Rgba {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

/** A region of the picture resampled (nearest pixel) by `scale`, each side at least one pixel. */
export function region(img: Rgba, x0: number, y0: number, w: number, h: number, scale: number): Rgba {
  const width = Math.max(1, Math.round(w * scale));
  const height = Math.max(1, Math.round(h * scale));
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    const sy = Math.min(img.height - 1, y0 + Math.floor(y / scale));
    for (let x = 0; x < width; x++) {
      const sx = Math.min(img.width - 1, x0 + Math.floor(x / scale));
      const s = (sy * img.width + sx) * 4;
      const d = (y * width + x) * 4;
      data[d] = img.data[s]!;
      data[d + 1] = img.data[s + 1]!;
      data[d + 2] = img.data[s + 2]!;
      data[d + 3] = 255;
    }
  }
  return { data, width, height };
}

/** The regions tried, in order: the whole picture, then its centre. */
export function regions(width: number, height: number): { x: number; y: number; w: number; h: number; scale: number }[] {
  const whole = Math.min(1, 1600 / Math.max(width, height));
  const cx = Math.floor(width * 0.2);
  const cy = Math.floor(height * 0.2);
  const cw = Math.max(1, Math.floor(width * 0.8) - cx);
  const ch = Math.max(1, Math.floor(height * 0.8) - cy);
  const centre = Math.min(1, 1600 / Math.max(cw, ch)) * 2;
  return [
    { x: 0, y: 0, w: width, h: height, scale: whole },
    { x: cx, y: cy, w: cw, h: ch, scale: centre },
  ];
}

/** The first valid clock reading found in the picture, or null. */
export function findClockQr(img: Rgba): ClockReading | null {
  for (const r of regions(img.width, img.height)) {
    const part = region(img, r.x, r.y, r.w, r.h, r.scale);
    const code = jsQR(part.data, part.width, part.height, { inversionAttempts: 'attemptBoth' });
    const reading = code ? clockQr(code.data) : null;
    if (reading) return reading;
  }
  return null;
}

/** The pixels of a base64 JPEG, drawn in the page; null when it can't be drawn. */
export async function jpegPixels(base64: string): Promise<Rgba | null> {
  const img = new Image();
  img.src = `data:image/jpeg;base64,${base64}`;
  try {
    await img.decode();
  } catch {
    return null;
  }
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const ctx = canvas.getContext('2d');
  if (!ctx || canvas.width === 0) return null;
  ctx.drawImage(img, 0, 0);
  const d = ctx.getImageData(0, 0, canvas.width, canvas.height);
  return { data: d.data, width: d.width, height: d.height };
}
