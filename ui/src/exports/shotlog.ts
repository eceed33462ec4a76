// shot-log.csv and resolve-metadata.csv. The shot log is opened in spreadsheet programs, so
// every text cell that could start a formula gets a leading apostrophe (numbers stay numbers);
// the Resolve file is read by DaVinci Resolve alone and keeps its cells exactly as they are.

import type { ReleaseEntry } from '../metadata/credits';
import { guardFormula } from '../files/csv';
import { keywordsWithoutCommas } from './finalcut';
import type { ClipExportRecord } from './record';
import { clipFolder, coordinate, csvText, gpsText, placeText, shotListText } from './text';
import { endTimecode, rateLabel, startTimecode, timeBase, writeTimecode } from './timecode';

/** "Signed: R1, R2" or "Incomplete: R3"; "" without an entry. */
export function releaseText(e: ReleaseEntry | null): string {
  if (!e) return '';
  return `${/U[MP]R$/.test(e.status) ? 'Signed' : 'Incomplete'}: ${e.ids.join(', ')}`;
}

const SHOT_LOG_COLUMNS = [
  'File Name', 'Folder', 'Camera', 'Date and time (camera clock)', 'Start TC', 'End TC', 'Duration', 'Frame rate', 'Resolution',
  'Latitude', 'Longitude', 'Country', 'Country code', 'Region', 'Town or area', 'Park or location', 'Keywords', 'Description',
  'Creator', 'Copyright', 'Credit', 'Job', 'Rating', 'Start time (UTC, corrected)', 'Speech summary', 'Transcript', 'Headline',
  'Field notes', 'Reel', 'Scene', 'Take', 'Offload checksum', 'Shot list', 'Model release', 'Property release',
];

export function shotLogCsv(records: readonly ClipExportRecord[]): string {
  const rows = records.map((r) => {
    const text = (s: string) => guardFormula(s);
    const tc = r.timecode !== null;
    return [
      text(r.fileName),
      text(clipFolder(r.path)),
      text(r.camera),
      text(r.captured ?? ''),
      tc ? startTimecode(r) : '',
      tc ? endTimecode(r) : '',
      writeTimecode(r.frames, timeBase(r.fpsNum, r.fpsDen), false),
      rateLabel(r.fpsNum, r.fpsDen),
      r.width > 0 && r.height > 0 ? `${r.width}x${r.height}` : '',
      coordinate(r.lat, 6),
      coordinate(r.lon, 6),
      text(r.country),
      text(r.countryCode),
      text(r.region),
      text(r.area),
      text(r.location),
      text(r.keywords.join('; ')),
      text(r.description),
      text(r.creator),
      text(r.copyright),
      text(r.credit),
      text(r.job),
      r.rating > 0 ? String(r.rating) : '',
      r.utc,
      text(r.speechSummary),
      text(r.transcript),
      text(r.headline),
      text(r.notes),
      text(r.reel),
      text(r.scene),
      text(r.take),
      text(r.checksum),
      text(shotListText(r.shots)),
      text(releaseText(r.releases.model)),
      text(releaseText(r.releases.property)),
    ];
  });
  return csvText(SHOT_LOG_COLUMNS, rows, true);
}

export function resolveCsv(records: readonly ClipExportRecord[]): string {
  const optional = (
    [
      ['Scene', (r: ClipExportRecord) => r.scene],
      ['Take', (r: ClipExportRecord) => r.take],
      ['Reel Name', (r: ClipExportRecord) => r.reel],
    ] as const
  ).filter(([, value]) => records.some((r) => value(r) !== ''));
  const columns = ['File Name', 'Clip Directory', 'Start TC', 'End TC', 'Keywords', 'Description', 'Comments', 'Shot', ...optional.map(([name]) => name)];
  const rows = records.map((r) => {
    const tc = r.timecode !== null;
    const gps = gpsText(r.lat, r.lon);
    const shots = shotListText(r.shots);
    const comments = [placeText(r), gps ? `GPS ${gps}` : '', r.copyright, shots ? `Shots: ${shots}` : ''].filter((x) => x !== '').join('. ');
    return [
      r.fileName,
      clipFolder(r.path),
      tc ? startTimecode(r) : '',
      tc ? endTimecode(r) : '',
      keywordsWithoutCommas(r.keywords).join(','),
      r.description,
      comments,
      r.location || r.area,
      ...optional.map(([, value]) => value(r)),
    ];
  });
  return csvText(columns, rows, false);
}
