// Avid Log Exchange files: one per frame rate, with the clips of that rate as rows of a tab
// separated table (source file, tracks, start and end time codes, description, keywords,
// camera, place, position and credits). No value can carry a TAB or a line break into the table.

import type { ClipExportRecord } from './record';
import { coordinate, placeText } from './text';
import { endTimecode, rateLabel, startTimecode } from './timecode';

export interface AleFile {
  /** "25fps.ale", "29_97fps.ale". */
  name: string;
  text: string;
}

const COLUMNS = ['Source File', 'Tracks', 'Start', 'End', 'Comments', 'Keywords', 'Camera', 'Location', 'Latitude', 'Longitude', 'Creator', 'Copyright', 'Job'];

/** "V A1 A2": the picture (not for sound files) and one track per sound channel, 2 without a count, at most 8. */
export function aleTracks(r: ClipExportRecord): string {
  const out = r.audioOnly ? [] : ['V'];
  const channels = r.hasAudio ? Math.min(8, r.audioChannels || 2) : 0;
  for (let i = 1; i <= channels; i++) out.push(`A${i}`);
  return out.join(' ');
}

const cell = (v: string) => v.replace(/[\t\r\n]+/g, ' ').trim();

/** The ALE files of the clips, grouped by frame-rate label in the order each rate first appears. */
export function aleFiles(records: readonly ClipExportRecord[]): AleFile[] {
  const groups = new Map<string, ClipExportRecord[]>();
  for (const r of records) {
    const label = rateLabel(r.fpsNum, r.fpsDen);
    groups.set(label, [...(groups.get(label) ?? []), r]);
  }
  return [...groups].map(([label, group]) => {
    const lines = [
      'Heading',
      'FIELD_DELIM\tTABS',
      `VIDEO_FORMAT\t${group.some((r) => r.height > 1080) ? 'CUSTOM' : '1080'}`,
      'AUDIO_FORMAT\t48khz',
      `FPS\t${label}`,
      '',
      'Column',
      COLUMNS.join('\t'),
      '',
      'Data',
      ...group.map((r) =>
        [
          r.fileName,
          aleTracks(r),
          startTimecode(r),
          endTimecode(r),
          r.description,
          r.keywords.join(', '),
          r.camera,
          placeText(r),
          coordinate(r.lat, 6),
          coordinate(r.lon, 6),
          r.creator,
          r.copyright,
          r.job,
        ]
          .map(cell)
          .join('\t'),
      ),
    ];
    return { name: `${label.replace('.', '_')}fps.ale`, text: lines.map((l) => l + '\r\n').join('') };
  });
}
