// Bursts: runs of neighbouring frames of one camera body taken in quick succession. A frame
// follows the one before it when both carry the camera's sequence number and it is the next
// one (and the times, when both are known, are 0 to under 5 s apart), or, without sequence
// numbers, when the times are 0 to 0.7 s apart (both sub-second picker times) or 0 to 1 s
// apart. Two bodies are never one burst, and a run of one frame is none.

/** What the rule needs of one frame. */
export interface BurstFrame {
  /** The camera body: model and serial from the job's photo record. */
  camera: string;
  /** The picker's capture time in seconds (with its fraction), or null. */
  time: number | null;
  /** The job's capture text "YYYY:MM:DD HH:MM:SS", or "". */
  captured: string;
  seq: number | null;
}

/** The job's capture text read as UTC seconds, or null. */
export function capturedSeconds(text: string): number | null {
  const m = /^(\d{4})[:-](\d\d)[:-](\d\d)[ T](\d\d):(\d\d):(\d\d)/.exec(text);
  if (!m) return null;
  const ms = Date.UTC(+m[1]!, +m[2]! - 1, +m[3]!, +m[4]!, +m[5]!, +m[6]!);
  return Number.isFinite(ms) ? ms / 1000 : null;
}

function timeOf(f: BurstFrame): { t: number | null; subSecond: boolean } {
  if (f.time !== null) return { t: f.time, subSecond: true };
  return { t: capturedSeconds(f.captured), subSecond: false };
}

/** Whether `b` follows `a` in a burst. */
export function follows(a: BurstFrame, b: BurstFrame): boolean {
  if (a.camera !== b.camera) return false;
  const ta = timeOf(a);
  const tb = timeOf(b);
  const dt = ta.t !== null && tb.t !== null ? tb.t - ta.t : null;
  if (a.seq !== null && b.seq !== null) return b.seq === a.seq + 1 && (dt === null || (dt >= 0 && dt < 5));
  if (dt === null) return false;
  // Times in seconds with fractions: 100.7 − 100 is a hair over 0.7 in binary.
  return dt >= 0 && dt <= (ta.subSecond && tb.subSecond ? 0.7 : 1) + 1e-9;
}

/** The bursts of the list, as [first index, last index] runs of at least two frames. */
export function burstsOf(frames: readonly BurstFrame[]): [number, number][] {
  const out: [number, number][] = [];
  let start = 0;
  for (let i = 1; i <= frames.length; i++) {
    if (i < frames.length && follows(frames[i - 1]!, frames[i]!)) continue;
    if (i - 1 > start) out.push([start, i - 1]);
    start = i;
  }
  return out;
}

/** The burst holding index i, or null. */
export function burstAt(bursts: readonly [number, number][], i: number): [number, number] | null {
  return bursts.find(([a, b]) => i >= a && i <= b) ?? null;
}

/** The Burst view's window of up to 8 frames around index i of its burst. */
export function burstWindow(burst: [number, number], i: number): number[] {
  const [a, b] = burst;
  const length = b - a + 1;
  const first = a + Math.max(0, Math.min(i - a - 3, length - 8));
  const out: number[] = [];
  for (let k = first; k <= b && out.length < 8; k++) out.push(k);
  return out;
}

/** "[": the first frame of the current burst when it lies before, else the nearest earlier frame that starts a burst or is in none. */
export function burstStartBefore(bursts: readonly [number, number][], i: number): number {
  const cur = burstAt(bursts, i);
  if (cur && cur[0] < i) return cur[0];
  for (let k = i - 1; k >= 0; k--) {
    const b = burstAt(bursts, k);
    if (!b || b[0] === k) return k;
  }
  return i;
}

/** "]": the frame after the last of the current burst (the next frame outside one). */
export function burstEndAfter(bursts: readonly [number, number][], i: number, count: number): number {
  const cur = burstAt(bursts, i);
  const next = (cur ? cur[1] : i) + 1;
  return next < count ? next : i;
}
