// What the picker measures in a picture's pixels: the sharpness at the focus point (the
// variance of the 4-neighbour Laplacian of the grey values over a square crop) and the
// histogram with its clipped shares. Pure functions over RGBA pixels, so tests feed them
// synthetic pictures; the screen draws the picture into a canvas and hands over its pixels.

/** RGBA pixels, as a canvas gives them. */
export interface Pixels {
  data: ArrayLike<number>;
  width: number;
  height: number;
}

/** The square the sharpness is measured on: side min(512, w, h), centred on the focus (else the centre), inside the picture. */
export function sharpnessCrop(width: number, height: number, focus: { x: number; y: number } | null): { x: number; y: number; side: number } {
  const side = Math.max(0, Math.min(512, width, height));
  const cx = (focus ? focus.x : 0.5) * width;
  const cy = (focus ? focus.y : 0.5) * height;
  const x = Math.round(Math.min(Math.max(cx - side / 2, 0), width - side));
  const y = Math.round(Math.min(Math.max(cy - side / 2, 0), height - side));
  return { x, y, side };
}

/** The variance of the Laplacian of the grey values over the interior pixels of the picture (the crop). */
export function laplacianVariance(p: Pixels): number {
  const { width: w, height: h, data } = p;
  if (w < 3 || h < 3) return 0;
  const grey = new Float64Array(w * h);
  for (let i = 0; i < w * h; i++) grey[i] = 0.299 * data[i * 4]! + 0.587 * data[i * 4 + 1]! + 0.114 * data[i * 4 + 2]!;
  let sum = 0;
  let sumSq = 0;
  let n = 0;
  for (let y = 1; y < h - 1; y++) {
    for (let x = 1; x < w - 1; x++) {
      const i = y * w + x;
      const l = grey[i - 1]! + grey[i + 1]! + grey[i - w]! + grey[i + w]! - 4 * grey[i]!;
      sum += l;
      sumSq += l * l;
      n++;
    }
  }
  const mean = sum / n;
  return sumSq / n - mean * mean;
}

export interface Histogram {
  /** Each curve's 256 heights from 0 to 1. */
  r: number[];
  g: number[];
  b: number[];
  y: number[];
  /** Share of pixels with Y at most 2. */
  low: number;
  /** Share of pixels with any channel at 254 or more. */
  high: number;
}

/** The histogram of the picture (drawn 400 pixels wide by the caller). */
export function histogram(p: Pixels): Histogram {
  const counts = [new Array<number>(256).fill(0), new Array<number>(256).fill(0), new Array<number>(256).fill(0), new Array<number>(256).fill(0)];
  const n = p.width * p.height;
  let low = 0;
  let high = 0;
  for (let i = 0; i < n; i++) {
    const r = p.data[i * 4]!;
    const g = p.data[i * 4 + 1]!;
    const b = p.data[i * 4 + 2]!;
    const y = Math.min(255, Math.round(0.2126 * r + 0.7152 * g + 0.0722 * b));
    counts[0]![r]!++;
    counts[1]![g]!++;
    counts[2]![b]!++;
    counts[3]![y]!++;
    if (y <= 2) low++;
    if (r >= 254 || g >= 254 || b >= 254) high++;
  }
  const scaled = (c: number[]) => {
    let top = 1;
    for (let k = 1; k <= 254; k++) top = Math.max(top, c[k]!);
    return c.map((v) => Math.min(1, Math.sqrt(v) / Math.sqrt(top)));
  };
  return { r: scaled(counts[0]!), g: scaled(counts[1]!), b: scaled(counts[2]!), y: scaled(counts[3]!), low: n ? low / n : 0, high: n ? high / n : 0 };
}

/** The histogram's warnings: "shadows clipped 1.2%" when more than 0.5% is black, "highlights clipped …" likewise. */
export function clipNotes(h: Pick<Histogram, 'low' | 'high'>): string[] {
  const out: string[] = [];
  if (h.low > 0.005) out.push(`shadows clipped ${(h.low * 100).toFixed(1)}%`);
  if (h.high > 0.005) out.push(`highlights clipped ${(h.high * 100).toFixed(1)}%`);
  return out;
}
