// The browse view's state that outlives its screens in one window: whether the developer is
// here, each visited picture's probe, the copied settings, the thumbnails made, the selection
// and the open touch-up screen.

import { signal } from '@preact/signals';
import { errorText } from '../bridge';
import * as commands from '../bridge/commands';
import type { DevelopProbe } from '../bridge/commands';
import { HELPER_MISSING, type DevelopAvailability } from './editable';
import type { TouchUp } from './settings';

export const availability = signal<DevelopAvailability>({ engine: null, helperMissing: false });

let asked = false;

/** Asks once per page whether an on-device engine is here. */
export function askEngine(): void {
  if (asked) return;
  asked = true;
  commands
    .visionVersion()
    .catch(() => null)
    .then((engine) => (availability.value = { ...availability.value, engine }));
}

/** Notes a failure of the developer; the helper-missing text turns touch-up off for the run. */
export function noteDevelopFailure(text: string): void {
  if (text === HELPER_MISSING && !availability.value.helperMissing) availability.value = { ...availability.value, helperMissing: true };
}

/** The probe answer of each visited picture; a thrown failure is kept as one that isn't ok. */
export const probes = signal<ReadonlyMap<string, DevelopProbe>>(new Map());

const probing = new Map<string, Promise<DevelopProbe>>();

/** The picture's probe, asked once. */
export function probe(path: string): Promise<DevelopProbe> {
  const known = probes.value.get(path);
  if (known) return Promise.resolve(known);
  let p = probing.get(path);
  if (!p) {
    p = commands.developProbe(path).catch((e: unknown) => {
      const error = errorText(e);
      noteDevelopFailure(error);
      return { ok: false, error, temp: null, tint: null, nr: false, w: 0, h: 0 };
    });
    probing.set(path, p);
    void p.then((answer) => {
      probing.delete(path);
      probes.value = new Map(probes.value).set(path, answer);
    });
  }
  return p;
}

/** Settings copied by "Copy" or "Copy touch-up", and the picture they came from, for pasting. */
export const copied = signal<{ settings: TouchUp; from: string } | null>(null);

/** The browse grid's selection, by path. */
export const selection = signal<ReadonlySet<string>>(new Set());

/** The touch-up screen while open: the pictures it steps through and the current one. */
export const touchUp = signal<{ paths: readonly string[]; index: number } | null>(null);
