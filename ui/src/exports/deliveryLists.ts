// The documents about everything a job delivers, stills and clips alike: the
// delivery record of each file (a RAW stands for its JPEG twin), the list
// record the location list and the stock agency's CSV read, and the three
// CSVs: locations.csv, shutterstock.csv and releases.csv. The two lists that
// open in spreadsheets guard their text cells against formulas; the agency's
// uploader reads shutterstock.csv as it stands, so it is left unguarded. Pure.

import { guardFormula } from '../files/csv';
import { baseName, folderOf } from '../core/job';
import { covers, type Coverage, type Release } from '../metadata/credits';
import { utcText, type ClipExportRecord } from './record';
import { csvText } from './text';

/** The fields a delivered file shares with a clip's export record, by the same rules. */
type SharedFields =
  | 'path' | 'fileName' | 'camera' | 'utc' | 'lat' | 'lon' | 'country' | 'countryCode' | 'region' | 'area' | 'keywords' | 'description'
  | 'headline' | 'rating' | 'creator' | 'copyright' | 'credit' | 'transcript' | 'speechSummary' | 'notes' | 'checksum' | 'shots' | 'releases';

/**
 * One file the job delivers: `lat` and `lon` are the position after the protection of sensitive
 * places; `location` the named place it lies in, else its pin, else its place's location.
 */
export interface DeliveryRecord extends Pick<ClipExportRecord, SharedFields> {
  kind: 'sound' | 'clip' | 'still';
  /** The camera-clock time text, or "". */
  captured: string;
  location: string;
  persons: string[];
  sensitive: boolean;
}

/** One file as the location list and the Shutterstock CSV read it. */
export interface ListRecord {
  fileName: string;
  kind: 'clip' | 'still';
  date: string;
  place: string;
  region: string;
  country: string;
  lat: number | null;
  lon: number | null;
  description: string;
  keywords: string[];
  protected: boolean;
}

/** The name a file has in the lists: a RAW with a JPEG twin is "IMG_0001.ARW + JPG". */
export function listName(fileName: string, twinPath: string | null): string {
  if (!twinPath) return fileName;
  const twin = baseName(twinPath);
  const dot = twin.lastIndexOf('.');
  return dot > 0 ? `${fileName} + ${twin.slice(dot + 1)}` : fileName;
}

/** The list record of a delivered file; `approved` are its approved keywords (none when not approved). */
export function listRecordOf(d: DeliveryRecord, approved: readonly string[], twinPath: string | null, city: string): ListRecord {
  return {
    fileName: listName(d.fileName, twinPath),
    kind: d.kind === 'still' ? 'still' : 'clip',
    date: d.captured.slice(0, 10).replace(/:/g, '-'),
    place: d.location || city,
    region: d.region,
    country: d.country,
    lat: d.lat,
    lon: d.lon,
    description: d.description,
    keywords: [...approved],
    protected: d.sensitive,
  };
}

const fixed = (v: number | null | undefined, digits: number) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(digits) : '');
const hasPosition = (r: Pick<ListRecord, 'lat' | 'lon'>) => typeof r.lat === 'number' && typeof r.lon === 'number' && Number.isFinite(r.lat) && Number.isFinite(r.lon);

export const NO_PLACE = '(no place name)';
export const LOCATION_COLUMNS = ['Place', 'Region', 'Country', 'First filmed', 'Last filmed', 'Clips', 'Stills', 'Latitude', 'Longitude', 'Sensitive'];

/** "locations.csv": one row per place, region and country, the earliest first. */
export function locationsCsv(records: readonly ListRecord[]): string {
  const groups = new Map<string, ListRecord[]>();
  for (const r of records) {
    const key = JSON.stringify([r.place || NO_PLACE, r.region, r.country]);
    groups.set(key, [...(groups.get(key) ?? []), r]);
  }
  const rows = [...groups.entries()].map(([key, group]) => {
    const [place, region, country] = JSON.parse(key) as [string, string, string];
    const dates = group.map((r) => r.date).filter((d) => d !== '').sort();
    const placed = group.filter(hasPosition);
    const sensitive = group.some((r) => r.protected);
    const mean = (f: (r: ListRecord) => number) => (placed.length === 0 ? null : placed.reduce((s, r) => s + f(r), 0) / placed.length);
    const digits = sensitive ? 1 : 5;
    return {
      first: dates[0] ?? '',
      place,
      cells: [
        guardFormula(place),
        guardFormula(region),
        guardFormula(country),
        dates[0] ?? '',
        dates[dates.length - 1] ?? '',
        String(group.filter((r) => r.kind === 'clip').length),
        String(group.filter((r) => r.kind === 'still').length),
        fixed(mean((r) => r.lat!), digits),
        fixed(mean((r) => r.lon!), digits),
        sensitive ? 'Yes: position rounded or withheld' : '',
      ],
    };
  });
  rows.sort((a, b) => a.first.localeCompare(b.first) || a.place.localeCompare(b.place));
  return csvText(LOCATION_COLUMNS, rows.map((r) => r.cells), true);
}

export const SHUTTERSTOCK_COLUMNS = ['Filename', 'Description', 'Keywords', 'Categories', 'Illustration', 'Mature Content', 'Editorial'];

/** The list records that get a Shutterstock row: those with approved keywords. */
export const stockRecords = (records: readonly ListRecord[]) => records.filter((r) => r.keywords.length > 0);

/** "shutterstock.csv": the agency's columns, no byte-order mark, cells as they are. */
export function shutterstockCsv(records: readonly ListRecord[], categories: string, editorial: boolean): string {
  const rows = stockRecords(records).map((r) => [r.fileName, r.description, r.keywords.join(','), categories, 'No', 'No', editorial ? 'Yes' : 'No']);
  return csvText(SHUTTERSTOCK_COLUMNS, rows, false);
}

export const RELEASE_COLUMNS = [
  'Ref', 'Kind', 'Name', 'Location or property', 'Signed', 'Signed at', 'Latitude', 'Longitude', 'On-camera clip', 'Production', 'Files covered', 'File names',
];

const KIND_NAMES: Record<string, string> = {
  person: 'Person',
  minor: 'Minor (with guardian)',
  location: 'Location',
  property: 'Property',
  onCamera: 'Consent on camera',
};

/** A file as the release register checks it: its path, its name in the lists and its corrected time. */
export interface CoveredFile {
  path: string;
  name: string;
  utcMs: number | null;
}

/** "releases.csv": one row per release by signing time, with the files it covers. */
export function releasesCsv(releases: readonly Release[], cover: Record<string, Coverage>, files: readonly CoveredFile[]): string {
  const rows = [...releases]
    .sort((a, b) => a.t - b.t)
    .map((r) => {
      const covered = files.filter((f) => covers(r, cover[r.id], f.path, f.utcMs));
      const text = (v: string | undefined) => guardFormula(v ?? '');
      return [
        text(r.ref),
        KIND_NAMES[r.kind] ?? text(r.kind),
        text(r.name),
        text(r.subject),
        r.signed ? 'Yes' : 'No',
        Number.isFinite(r.t) ? utcText(r.t / 1000) : '',
        fixed(r.lat, 5),
        fixed(r.lon, 5),
        text(r.clip),
        text(r.production),
        String(covered.length),
        guardFormula(covered.map((f) => f.name).join('; ')),
      ];
    });
  return csvText(RELEASE_COLUMNS, rows, true);
}

/** The delivery records grouped by folder, in the order their folders first appear. */
export function byFolder<T extends { path: string }>(records: readonly T[]): Map<string, T[]> {
  const out = new Map<string, T[]>();
  for (const r of records) {
    const f = folderOf(r.path);
    out.set(f, [...(out.get(f) ?? []), r]);
  }
  return out;
}
