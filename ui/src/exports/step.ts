// The words of the export step's video half: its introduction, the format options with their
// notes, the summary line over the clips and why the export button is off. Pure.

import type { ExportFormats, FormatKey } from './run';
import type { ClipExportRecord } from './record';

export const INTRO = 'Video clips are never changed: their positions, place names, credits and approved keywords go into files your editing software imports.';
export const NO_CLIPS =
  'No video clips in this job. Add folders with MP4, MOV or MXF files, cinema raw (R3D, BRAW, N-RAW, Canon RAW, ARRIRAW, X-OCN, ProRes RAW, CinemaDNG) or sound recorder files (WAV, BWF) in the first step.';
export const CHOOSE_FOLDER_FIRST = 'Choose a folder for the exports first (Change… above).';
export const TICK_A_FORMAT = 'Tick at least one format above.';
export const FOLDER_DIALOG_TITLE = 'Choose where to save exports';

export interface FormatOption {
  key: FormatKey;
  label: string;
  note: string;
}

/** The option boxes in their order, with the note under each label. */
export function formatOptions(usesZolv: boolean): FormatOption[] {
  return [
    {
      key: 'shotLog',
      label: 'Shot log (CSV)',
      note: 'Every clip with timecode, place, GPS, keywords and credits. Opens in Excel or LibreOffice Calc, for producers, libraries and broadcasters.',
    },
    {
      key: 'resolve',
      label: 'DaVinci Resolve',
      note: 'In Resolve, with the clips already in the Media Pool, choose File > Import Metadata To > Media Pool and pick the CSV. Rows match by file name, folder and timecode.',
    },
    {
      key: 'fcp',
      label: 'Final Cut Pro',
      note: 'Choose File > Import > XML. Adds an event with the clips, their keywords and notes; clips you gave 4 or 5 stars are marked as Favorites. Needs Final Cut Pro 10.6 or later.',
    },
    {
      key: 'avid',
      label: 'Avid Media Composer',
      note: 'One ALE file per frame rate. Link the clips into a bin first, then Input > Import the ALE into that bin with "Merge events with known master clips" ticked. The description lands in Comments; keywords in a Keywords column.',
    },
    {
      key: 'premiere',
      label: 'Premiere Pro (XML)',
      note: 'Choose File > Import and pick premiere.xml. Adds a bin with the clips; the description goes to Description, keywords and place to Log Note, the location to Scene. Nothing is written to the clips.',
    },
    {
      key: 'xmp',
      label: 'XMP sidecars',
      note: "Writes an .xmp file beside each clip. Premiere reads these only for formats it can't write into, such as the FX6's MXF; for MP4 and MOV use the XML above. Other asset managers read them too.",
    },
    {
      key: 'manifest',
      label: usesZolv ? 'Zolv manifest (JSON)' : 'Library manifest (JSON)',
      note: usesZolv
        ? 'Writes quenwick-manifest.json beside the files in each folder, stills and clips: captions, keywords, places, credits, ratings, transcripts. Zolv reads it when it ingests the delivery, so the shoot arrives already searchable. Sensitive positions stay rounded or withheld.'
        : 'Writes quenwick-manifest.json beside the files in each folder, stills and clips: captions, keywords, places, credits, ratings, transcripts, in an open JSON format a media library can read at ingest. Sensitive positions stay rounded or withheld.',
    },
  ];
}

const one = (n: number, singular: string, plural: string) => (n === 1 ? singular : plural);

/** "3 clips. 2 have place names and 1 has approved keywords." and the clips without time code. */
export function summaryLine(records: readonly ClipExportRecord[], approvedKeywords: number): string {
  const n = records.length;
  if (n === 0) return NO_CLIPS;
  const places = records.filter((r) => r.country || r.countryCode || r.region || r.area || r.location).length;
  const noTc = records.filter((r) => r.timecode === null).length;
  let line = `${n} ${one(n, 'clip', 'clips')}. ${places} ${one(places, 'has', 'have')} place names and ${approvedKeywords} ${one(approvedKeywords, 'has', 'have')} approved keywords.`;
  if (noTc > 0) line += ` ${noTc} ${one(noTc, 'has', 'have')} no timecode, so ${one(noTc, 'it starts', 'they start')} at 00:00:00:00 in the exports.`;
  return line;
}

/** Why the export button is off, or null when it can run. */
export function disabledReason(folder: string, formats: ExportFormats): string | null {
  if (!folder) return CHOOSE_FOLDER_FIRST;
  if (!Object.values(formats).some(Boolean)) return TICK_A_FORMAT;
  return null;
}
