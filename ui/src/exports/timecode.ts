// Time codes and frame rates as every export for editing writes them: the time base of a
// rate, drop-frame counting, reading and writing "HH:MM:SS:FF" texts, a clip's start and end,
// and the frame-rate label. Pure; a text that doesn't read gives null, never a guess.

/** Rounded to the nearest whole number, halves away from zero. */
export function roundHalfAway(x: number): number {
  return Math.sign(x) * Math.round(Math.abs(x));
}

/** The whole frames per second a time code counts: round(num / den); 0 for a rate that can't be one. */
export function timeBase(fpsNum: number, fpsDen: number): number {
  return fpsNum > 0 && fpsDen > 0 ? roundHalfAway(fpsNum / fpsDen) : 0;
}

/** Only 30, 60, 90… fps time codes drop frame numbers. */
export function allowsDropFrame(tb: number): boolean {
  return tb > 0 && tb % 30 === 0;
}

/** A time code text is drop frame when it holds ";", "." or "," and the time base, when given, allows it. */
export function isDropFrame(text: string, tb?: number): boolean {
  return /[;.,]/.test(text) && (tb === undefined || allowsDropFrame(tb));
}

const TIMECODE = /^(\d{1,2})[:;.,](\d{2})[:;.,](\d{2})[:;.,](\d{2})$/;

/** The frame count a time code text stands for; null when the text or the time base can't be read. */
export function readTimecode(text: string, tb: number, dropFrame: boolean): number | null {
  const m = TIMECODE.exec(text.trim());
  if (!m || tb <= 0) return null;
  const [h, min, s, f] = [m[1], m[2], m[3], m[4]].map(Number) as [number, number, number, number];
  let frames = (h * 3600 + min * 60 + s) * tb + f;
  if (dropFrame && allowsDropFrame(tb)) {
    const d = roundHalfAway(tb / 15);
    const minutes = h * 60 + min;
    frames -= d * (minutes - Math.floor(minutes / 10));
  }
  return frames;
}

const two = (n: number) => String(n).padStart(2, '0');

/** A frame count (rounded, at least 0) as "HH:MM:SS:FF", or "HH:MM:SS;FF" counted as drop frame. */
export function writeTimecode(frames: number, tb: number, dropFrame: boolean): string {
  let n = Math.max(0, roundHalfAway(frames));
  if (tb <= 0) return '00:00:00:00';
  const drop = dropFrame && allowsDropFrame(tb);
  if (drop) {
    const d = roundHalfAway(tb / 15);
    const ten = tb * 600 - 9 * d;
    const minute = tb * 60 - d;
    const q = Math.floor(n / ten);
    const r = n % ten;
    n += 9 * d * q;
    if (r > d) n += d * Math.floor((r - d) / minute);
  }
  const ff = n % tb;
  const s = Math.floor(n / tb);
  const hh = Math.floor(s / 3600) % 24;
  return `${two(hh)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}${drop ? ';' : ':'}${two(ff)}`;
}

/** What the time code arithmetic needs of a clip. */
export interface TimedClip {
  timecode: string | null;
  frames: number;
  fpsNum: number;
  fpsDen: number;
}

/** Whether the clip's own time code counts drop frame. */
export function clipDropFrame(c: TimedClip): boolean {
  return c.timecode !== null && isDropFrame(c.timecode, timeBase(c.fpsNum, c.fpsDen));
}

/** The clip's first frame by its time code; 0 without one or when it doesn't read. */
export function startFrame(c: TimedClip): number {
  if (c.timecode === null) return 0;
  return readTimecode(c.timecode, timeBase(c.fpsNum, c.fpsDen), clipDropFrame(c)) ?? 0;
}

export function startTimecode(c: TimedClip): string {
  return writeTimecode(startFrame(c), timeBase(c.fpsNum, c.fpsDen), clipDropFrame(c));
}

/** The time code after the clip's last frame: its start plus its frame count. */
export function endTimecode(c: TimedClip): string {
  return writeTimecode(startFrame(c) + c.frames, timeBase(c.fpsNum, c.fpsDen), clipDropFrame(c));
}

/** "DF" for a drop-frame time code, else "NDF". */
export function timecodeFormat(c: TimedClip): 'DF' | 'NDF' {
  return clipDropFrame(c) ? 'DF' : 'NDF';
}

/** "25", "29.97", "23.976": whole rates as they are, others to three decimals without trailing zeros. */
export function rateLabel(fpsNum: number, fpsDen: number): string {
  const r = fpsNum / fpsDen;
  if (Number.isInteger(r)) return String(r);
  return r.toFixed(3).replace(/0+$/, '').replace(/\.$/, '');
}
