// The companion app's camera and sound takes matched onto the job's clips, as
// a log of two tables would be: whenever the takes or the clips change, their
// details are merged into the clips' log details field by field, and a field
// the clip already has (from an imported log or an earlier match) is never
// overwritten. Pure.

import type { FieldTake } from '../tracks/gpx';
import type { LogMapping } from './logMapping';
import type { LogDetails, LogValues } from '../core/job';
import { ClipIndex, matchLog, type LogClip } from './logMatch';
import type { LogTable } from './logTable';

const TAKE_COLUMNS = ['Name', 'Scene', 'Take', 'Circled', 'Comments'];
const TAKE_FIELDS = { scene: 'Scene', take: 'Take', circled: 'Circled', comments: 'Comments' };
const CAMERA_TAKES: LogMapping = { name: 'Quenwick Field camera report', match: 'clip', clipColumn: 'Name', fields: TAKE_FIELDS };
const SOUND_TAKES: LogMapping = { name: 'Quenwick Field sound log', match: 'clip', clipColumn: 'Name', fields: TAKE_FIELDS };

const joined = (sep: string, parts: (string | undefined)[]) => parts.filter((p): p is string => !!p).join(sep);

function takeComments(t: FieldTake): string {
  const kit =
    t.dept === 'camera'
      ? joined(', ', [t.camera && `Camera ${t.camera}`, t.lens && `Lens ${t.lens}`])
      : joined(', ', [t.kind, t.tracks && `Tracks ${t.tracks}`]);
  return joined(' · ', [kit, t.species, t.note]);
}

/** The table of one department's takes that name a clip or file. */
export function takesTable(takes: readonly FieldTake[], dept: FieldTake['dept']): LogTable {
  const rows = takes
    .filter((t) => t.dept === dept && t.name.trim() !== '')
    .map((t) => [t.name.trim(), joined('/', [t.scene, t.slate]), t.take ?? '', t.circled ? 'Y' : '', takeComments(t)]);
  return { columns: TAKE_COLUMNS, rows, heading: {} };
}

/** The details the takes give the clips they name: the sound takes' laid over the camera takes'. */
export function takeDetails(takes: readonly FieldTake[], clips: readonly LogClip[]): Map<string, LogDetails> {
  const index = new ClipIndex(clips);
  const out = new Map(matchLog(takesTable(takes, 'camera'), CAMERA_TAKES, index).details);
  for (const [path, d] of matchLog(takesTable(takes, 'sound'), SOUND_TAKES, index).details) out.set(path, { ...out.get(path), ...d });
  return out;
}

/** The job's details with the takes' merged in, the fields a clip already has winning; the same object when nothing changes. */
export function withTakes(values: LogValues, takes: readonly FieldTake[], clips: readonly LogClip[]): LogValues {
  let out: LogValues | null = null;
  for (const [path, d] of takeDetails(takes, clips)) {
    const before = values[path] ?? {};
    const merged: LogDetails = { ...d, ...before };
    if (Object.keys(merged).length === Object.keys(before).length) continue;
    out ??= { ...values };
    out[path] = merged;
  }
  return out ?? values;
}
