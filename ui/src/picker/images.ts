// The picker's pictures in the window: full-size paths as they arrive (a signal, so the screen
// follows them), at most four decoded images held for instant display, and the measurements
// that read a picture's pixels (sharpness at the focus point, the histogram). Pictures load
// with crossOrigin so a canvas may read them.

import { signal } from '@preact/signals';
import { assetUrl } from '../bridge';
import { extractPreview, pickerInfo, pickerJpeg } from '../bridge/commands';
import { addLog } from '../core/log';
import { histogram, laplacianVariance, sharpnessCrop, type Histogram } from './pixels';
import { isJpegPath, PickSources } from './sources';

export const sources = new PickSources({
  info: pickerInfo,
  jpeg: pickerJpeg,
  preview: extractPreview,
  log: (text) => addLog(text, 'warn'),
});

/** Bumped when facts arrive. */
export const factsVersion = signal(0);

/** Each frame's full-size picture path once it is known (absent while loading or without one). */
export const fullPaths = signal<ReadonlyMap<string, string>>(new Map());

/** Sharpness measured per path. */
export const sharpness = signal<ReadonlyMap<string, number>>(new Map());

/** Whether the full-size file shows the sensor's frame unturned (the RAW's embedded JPEG copied out). */
export const unturned = (path: string, full: string) => !isJpegPath(path) && full !== path && full.includes('/pick-full/');

export function wantFullSize(path: string, fullFolder: string): void {
  if (fullPaths.value.has(path)) return;
  void sources.fullSize(path, fullFolder).then((p) => {
    if (p && fullPaths.value.get(path) !== p) fullPaths.value = new Map(fullPaths.value).set(path, p);
  });
}

const decoded = new Map<string, HTMLImageElement>();
const DECODED_KEPT = 4;

/** The picture at this file path, loaded and decoded; the last four stay held. */
export function decodedImage(path: string): Promise<HTMLImageElement> {
  const held = decoded.get(path);
  if (held) {
    decoded.delete(path);
    decoded.set(path, held);
    return Promise.resolve(held);
  }
  const img = new Image();
  img.crossOrigin = 'anonymous';
  img.src = assetUrl(path);
  return img.decode().then(() => {
    decoded.set(path, img);
    while (decoded.size > DECODED_KEPT) decoded.delete(decoded.keys().next().value!);
    return img;
  });
}

function pixelsOf(img: HTMLImageElement, x: number, y: number, w: number, h: number, outW: number, outH: number): ImageData | null {
  const canvas = document.createElement('canvas');
  canvas.width = outW;
  canvas.height = outH;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) return null;
  ctx.drawImage(img, x, y, w, h, 0, 0, outW, outH);
  try {
    return ctx.getImageData(0, 0, outW, outH);
  } catch {
    return null; // a picture the canvas may not read
  }
}

/** Measures the sharpness of the full-size picture at the focus point (fractions of the picture as it is stored). */
export async function measureSharpness(path: string, full: string, focus: { x: number; y: number } | null): Promise<void> {
  if (sharpness.value.has(path)) return;
  try {
    const img = await decodedImage(full);
    const crop = sharpnessCrop(img.naturalWidth, img.naturalHeight, focus);
    if (crop.side < 3) return;
    const px = pixelsOf(img, crop.x, crop.y, crop.side, crop.side, crop.side, crop.side);
    if (px) sharpness.value = new Map(sharpness.value).set(path, laplacianVariance(px));
  } catch {
    // Not measured: the burst label says less.
  }
}

/** The histogram of a picture drawn 400 pixels wide. */
export async function histogramOf(file: string): Promise<Histogram | null> {
  try {
    const img = await decodedImage(file);
    const w = 400;
    const h = Math.max(1, Math.round((img.naturalHeight / Math.max(1, img.naturalWidth)) * w));
    const px = pixelsOf(img, 0, 0, img.naturalWidth, img.naturalHeight, w, h);
    return px ? histogram(px) : null;
  } catch {
    return null;
  }
}
