// Codes made by Debian's qrencode, drawn into pictures the way a camera sees the phone's clock.
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import jsQR from 'jsqr';
import { findClockQr, region, regions, type Rgba } from './qr';

function hasQrencode(): boolean {
  try {
    execFileSync('qrencode', ['-V'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/** The code's modules (true = dark) from qrencode's text form, two characters per module. */
function modules(text: string): boolean[][] {
  const out = execFileSync('qrencode', ['-t', 'ASCII', '-m', '0', text], { encoding: 'utf8' });
  return out
    .split('\n')
    .filter((l) => l.length > 0)
    .map((l) => Array.from({ length: l.length / 2 }, (_, i) => l[i * 2] === '#'));
}

/** A grey picture with the code drawn at (x, y) with `px` pixels per module and a quiet zone around it. */
function picture(width: number, height: number, code: boolean[][], x: number, y: number, px: number, inverted = false): Rgba {
  const data = new Uint8ClampedArray(width * height * 4).fill(128);
  const dark = inverted ? 255 : 0;
  const light = inverted ? 0 : 255;
  const n = code.length;
  for (let my = -4; my < n + 4; my++) {
    for (let mx = -4; mx < n + 4; mx++) {
      const on = my >= 0 && mx >= 0 && my < n && mx < n && code[my]![mx]!;
      for (let dy = 0; dy < px; dy++) {
        for (let dx = 0; dx < px; dx++) {
          const i = ((y + my * px + dy) * width + (x + mx * px + dx)) * 4;
          data[i] = data[i + 1] = data[i + 2] = on ? dark : light;
          data[i + 3] = 255;
        }
      }
    }
  }
  return { data, width, height };
}

describe.skipIf(!hasQrencode())('the clock QR code in a photo', () => {
  const text = 'QZT1:1714543200400+03:00';

  it('is read from the whole picture', () => {
    const code = modules(text);
    expect(findClockQr(picture(400, 300, code, 100, 60, 6))?.time).toBe('09:00:00');
  });

  // A camera-sized picture is searched in full: over a second of work alone, several on a busy
  // machine, so this test is given more than the runner's usual five seconds.
  it('is found only in the enlarged centre when it is small in a large picture', { timeout: 60_000 }, () => {
    const code = modules(text);
    const img = picture(4000, 3000, code, 1960, 1460, 2);
    const [whole] = regions(img.width, img.height);
    const w = region(img, whole!.x, whole!.y, whole!.w, whole!.h, whole!.scale);
    expect(jsQR(w.data, w.width, w.height, { inversionAttempts: 'attemptBoth' })).toBeNull();
    expect(findClockQr(img)).toEqual({ ms: 1714543200400, zoneMinutes: 180, date: '2024-05-01', time: '09:00:00', zone: '+03:00' });
  });

  it('is read in inverted polarity (light modules on a dark screen)', () => {
    expect(findClockQr(picture(400, 300, modules(text), 100, 60, 6, true))?.zone).toBe('+03:00');
  });

  it('a code that is not a clock reading gives nothing', () => {
    expect(findClockQr(picture(400, 300, modules('hello'), 100, 60, 6))).toBeNull();
  });
});
