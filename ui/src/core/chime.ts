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

/** How a chime sounds: its tones, each rising to `peak` in 20 ms and fading over `fadeS`. */
export interface ChimeSound {
  tones: readonly Tone[];
  peak: number;
  fadeS: number;
  /** Exponential ramps (a softer bell) rather than straight ones. */
  exponential?: boolean;
}

const TASK_CHIME: ChimeSound = { tones: CHIME_TONES, peak: 0.15, fadeS: 0.35 };

/** Plays the chime (the long task's by default); silent where the page has no audio. */
export function playChime(sound: ChimeSound = TASK_CHIME): void {
  try {
    const Ctx = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
    if (!Ctx) return;
    const ctx = new Ctx();
    const t0 = ctx.currentTime;
    const quiet = sound.exponential ? 0.0001 : 0;
    for (const tone of sound.tones) {
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = 'sine';
      osc.frequency.value = tone.frequency;
      const at = t0 + tone.start;
      gain.gain.setValueAtTime(quiet, at);
      if (sound.exponential) {
        gain.gain.exponentialRampToValueAtTime(sound.peak, at + 0.02);
        gain.gain.exponentialRampToValueAtTime(quiet, at + sound.fadeS);
      } else {
        gain.gain.linearRampToValueAtTime(sound.peak, at + 0.02);
        gain.gain.linearRampToValueAtTime(quiet, at + sound.fadeS);
      }
      osc.connect(gain).connect(ctx.destination);
      osc.start(at);
      osc.stop(at + sound.fadeS + 0.05);
    }
    const last = Math.max(...sound.tones.map((t) => t.start));
    setTimeout(() => void ctx.close().catch(() => undefined), (last + sound.fadeS + 0.7) * 1000);
  } catch {
    // No audio here: the chime is a courtesy, never a failure.
  }
}
