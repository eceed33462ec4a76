// What the job overview says about a job: its counts line, the suggestions
// for it and the day-by-day table. Pure rules over counts the caller gathers.

import { activeFiles, type Job, type JobFile } from '../core/job';
import { counted } from '../core/text';
import { dayKey } from '../files/filters';

/** "{n} photos, {m} clips from {k} cameras", leaving out a part that is zero. */
export function countsLine(stills: number, clips: number, cameras: number): string {
  const parts: string[] = [];
  if (stills > 0) parts.push(counted(stills, 'photo', 'photos'));
  if (clips > 0) parts.push(counted(clips, 'clip', 'clips'));
  if (parts.length === 0) return 'No photos or clips yet';
  return `${parts.join(', ')} from ${counted(cameras, 'camera', 'cameras')}`;
}

export interface SuggestionFacts {
  stillsShown: boolean;
  videoShown: boolean;
  stillsWithPreviews: number;
  clips: number;
  clipsWithSoundNoTranscript: number;
  keySaved: boolean;
  locationOn: boolean;
  /** A track file, or a track made from geotagged pictures. */
  hasTrack: boolean;
  fieldLogs: number;
  inUse: (feature: 'pick' | 'transcribe' | 'logs' | 'field') => boolean;
}

export interface Suggestion {
  feature: 'pick' | 'transcribe' | 'logs' | 'field';
  text: string;
  button: string;
}

/** At most three suggestions, in their fixed order. */
export function suggestions(f: SuggestionFacts): Suggestion[] {
  const out: Suggestion[] = [];
  if (f.stillsShown && f.stillsWithPreviews >= 30 && !f.inUse('pick')) {
    out.push({
      feature: 'pick',
      text: `${f.stillsWithPreviews.toLocaleString()} stills: pick your selects first and tag only those (faster, fewer requests).`,
      button: 'Pick selects',
    });
  }
  if (f.videoShown && f.clipsWithSoundNoTranscript > 0 && f.keySaved && !f.inUse('transcribe')) {
    const n = f.clipsWithSoundNoTranscript;
    out.push({
      feature: 'transcribe',
      text: `${n.toLocaleString()} ${n === 1 ? 'clip has' : 'clips have'} sound: write out what's said, with a summary for the shot log.`,
      button: 'Speech in clips',
    });
  }
  if (f.videoShown && f.clips > 0 && !f.inUse('logs')) {
    out.push({
      feature: 'logs',
      text: 'Have a MovieSlate, QTake or sound report? Bring scene, take and circled takes into the clips.',
      button: 'On-set and sound logs',
    });
  }
  if (f.locationOn && !f.hasTrack && f.fieldLogs === 0) {
    out.push({
      feature: 'field',
      text: 'No GPS track yet. Quenwick Field on your phone records one, with named places and the clock photo.',
      button: 'Quenwick Field',
    });
  }
  return out.slice(0, 3);
}

export interface DayRow {
  day: string;
  files: number;
  placed: number; // whole percent
  tagged: number;
  approved: number;
}

function pct(part: number, whole: number): number {
  return whole === 0 ? 0 : Math.round((100 * part) / whole);
}

/** One row per capture date, ascending; empty when the files span fewer than two dates. */
export function dayByDay(job: Pick<Job, 'files' | 'leftOut'>): DayRow[] {
  const byDay = new Map<string, JobFile[]>();
  for (const f of activeFiles(job)) {
    const d = dayKey(f);
    if (d.length !== 10) continue;
    const list = byDay.get(d);
    if (list) list.push(f);
    else byDay.set(d, [f]);
  }
  if (byDay.size < 2) return [];
  return [...byDay.keys()].sort().map((day) => {
    const files = byDay.get(day)!;
    const ok = files.filter((f) => f.tag && !f.tag.error);
    return {
      day,
      files: files.length,
      placed: pct(files.filter((f) => f.position).length, files.length),
      tagged: pct(ok.length, files.length),
      approved: pct(ok.filter((f) => f.tag!.approved).length, files.length),
    };
  });
}
