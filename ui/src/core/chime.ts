// The chime at the end of a long task: two sine tones, 660 Hz then 880 Hz.
// Audio may be missing in a web view; the chime then stays silent.

export const CHIME_AFTER_MS = 20_000;

export interface Tone {
  frequency: number;
  start: number; // seconds after the first tone starts
}

export const CHIME_TONES: readonly Tone[] = [
  { frequency: 660, start: 0 },
  { frequency: 880, start: 0.18 },
];

/** Whether a busy task that ended deserves the chime. */
export function chimesAfter(startedMs: number, endedMs: number, fastTrackRunning: boolean): boolean {
  return !fastTrackRunning && endedMs - startedMs >= CHIME_AFTER_MS;
}

export function playChime(): void {
  try {
    const Ctx = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
    if (!Ctx) return;
    const ctx = new Ctx();
    const t0 = ctx.currentTime;
    for (const tone of CHIME_TONES) {
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = 'sine';
      osc.frequency.value = tone.frequency;
      const at = t0 + tone.start;
      gain.gain.setValueAtTime(0, at);
      gain.gain.linearRampToValueAtTime(0.15, at + 0.02);
      gain.gain.linearRampToValueAtTime(0, at + 0.35);
      osc.connect(gain).connect(ctx.destination);
      osc.start(at);
      osc.stop(at + 0.4);
    }
    setTimeout(() => void ctx.close().catch(() => undefined), 1200);
  } catch {
    // No audio here: the chime is a courtesy, never a failure.
  }
}
