// What the metadata steps tell the shoot report: a file's credited crew member
// (the photographer the credits step writes), its clock-corrected time and the
// RAW and JPEG pairs.

import type { JobFile } from '../core/job';
import { shootReportValues } from '../core/handoff';
import { job } from '../core/state';
import { gpsSeconds } from './clockTime';
import { creditSettings, photographerOf } from './credits';
import { credits, loadCredits } from './creditsStore';
import { handOverPerson } from './handover';
import { pairs, refreshPairs } from './writeKeywords';

/** The photographer the credits step would write into the file ("" when none). */
export function creditedCrewMember(f: JobFile): string {
  const j = job.value;
  return photographerOf(f, credits.value, creditSettings(j.kept), handOverPerson(f, j));
}

/** The file's time by the corrected camera clock, in milliseconds since 1970; null without a clock offset. */
export function correctedTime(f: JobFile): number | null {
  const s = gpsSeconds(f, job.value.cameras);
  return s === null ? null : s * 1000;
}

export function provideReportValues(): void {
  void loadCredits();
  shootReportValues.value = {
    ...shootReportValues.value,
    creditedCrewMember,
    correctedTime,
    pairs: async () => {
      await refreshPairs(job.value);
      return pairs.value;
    },
  };
}
