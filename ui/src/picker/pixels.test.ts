import { describe, expect, it } from 'vitest';
import { clipNotes, histogram, laplacianVariance, sharpnessCrop, type Pixels } from './pixels';

function picture(w: number, h: number, grey: (x: number, y: number) => number | [number, number, number]): Pixels {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const v = grey(x, y);
      const [r, g, b] = Array.isArray(v) ? v : [v, v, v];
      data.set([r, g, b, 255], (y * w + x) * 4);
    }
  }
  return { data, width: w, height: h };
}

describe('sharpness', () => {
  it('a sharp checkerboard measures above the same board blurred, and flat grey measures 0', () => {
    const sharp = picture(64, 64, (x, y) => (((x >> 2) + (y >> 2)) % 2 ? 230 : 20));
    const blurred = picture(64, 64, (x, y) => 125 + 105 * Math.sin((x * Math.PI) / 4) * Math.sin((y * Math.PI) / 4));
    expect(laplacianVariance(sharp)).toBeGreaterThan(laplacianVariance(blurred) * 2);
    expect(laplacianVariance(picture(16, 16, () => 128))).toBe(0);
  });

  it('crops a square of at most 512 at the focus point, kept inside the picture', () => {
    expect(sharpnessCrop(6000, 4000, null)).toEqual({ x: 2744, y: 1744, side: 512 });
    expect(sharpnessCrop(6000, 4000, { x: 0.99, y: 0.01 })).toEqual({ x: 5488, y: 0, side: 512 });
    expect(sharpnessCrop(300, 200, { x: 0.5, y: 0.5 })).toEqual({ x: 50, y: 0, side: 200 });
  });
});

describe('the histogram', () => {
  it('counts the clipped shares and says so past 0.5%', () => {
    // 100 pixels: 3 black, 2 with a blown red channel, the rest mid grey.
    const h = histogram(picture(10, 10, (x, y) => (y * 10 + x < 3 ? 0 : y * 10 + x < 5 ? [255, 90, 90] : 128)));
    expect(h.low).toBeCloseTo(0.03);
    expect(h.high).toBeCloseTo(0.02);
    expect(h.y[128]).toBe(1);
    expect(Math.max(...h.r)).toBeLessThanOrEqual(1);
    expect(clipNotes(h)).toEqual(['shadows clipped 3.0%', 'highlights clipped 2.0%']);
    expect(clipNotes({ low: 0.005, high: 0 })).toEqual([]);
  });
});
