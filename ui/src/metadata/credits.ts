// Who made each still and where it was taken, as the ExifTool tag pairs the
// credits and places step writes: the credit lines, the place names and the
// model and property release fields (IPTC PLUS). Also the pairs of the XMP
// sidecars that the export step writes beside clips.

import { isObject } from '../settings/json';
import { baseName, folderOf } from '../core/job';
import { cameraKeyOf } from './grouping';

export type Pair = [string, string];

export interface Credits {
  creator: string;
  credit: string;
  copyright: string;
  usageTerms: string;
  email: string;
  website: string;
}

export const CREDIT_KEYS = ['creator', 'credit', 'copyright', 'usageTerms', 'email', 'website'] as const;

export function emptyCredits(): Credits {
  return { creator: '', credit: '', copyright: '', usageTerms: '', email: '', website: '' };
}

/** The credits of credits.json; anything unreadable counts as empty. */
export function creditsFromText(text: string | null): Credits {
  const out = emptyCredits();
  if (!text) return out;
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return out;
  }
  if (!isObject(doc)) return out;
  for (const k of CREDIT_KEYS) if (typeof doc[k] === 'string') out[k] = doc[k] as string;
  return out;
}

export interface CreditSettings {
  cameraCredit: Record<string, string>;
  cardCredit: Record<string, string>;
  writeCredits: boolean;
  writePlaces: boolean;
  locationKeyword: boolean;
  keepExisting: boolean;
}

function textMap(v: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (isObject(v)) for (const [k, x] of Object.entries(v)) if (typeof x === 'string') out[k] = x;
  return out;
}

export function creditSettings(kept: Record<string, unknown>): CreditSettings {
  return {
    cameraCredit: textMap(kept.cameraCredit),
    cardCredit: textMap(kept.cardCredit),
    writeCredits: kept.writeCredits !== false,
    writePlaces: kept.writePlaces !== false,
    locationKeyword: kept.locationKeyword !== false,
    keepExisting: kept.keepExisting === true,
  };
}


export interface StillRef {
  path: string;
  camera: string;
  captured: string;
}

/** The still's photographer: its card's credit, the hand-over person, its camera's credit, else the credits' photographer. */
export function photographerOf(s: StillRef, credits: Credits, settings: CreditSettings, handOver = ''): string {
  const tries = [settings.cardCredit[folderOf(s.path)], handOver, settings.cameraCredit[cameraKeyOf(s.camera)], credits.creator];
  for (const t of tries) {
    const v = (t ?? '').trim();
    if (v) return v;
  }
  return '';
}

/** The year the still was taken (the first four characters of its time), else this year. */
export function yearOf(captured: string, now: Date = new Date()): string {
  const y = captured.slice(0, 4);
  return /^\d{4}$/.test(y) ? y : String(now.getFullYear());
}

export function fillTemplate(value: string, year: string, photographer: string): string {
  return value.replaceAll('{year}', year).replaceAll('{photographer}', photographer).trim();
}

const CREDIT_TAGS: [keyof Credits | 'job', string[]][] = [
  ['creator', ['XMP-dc:Creator', 'EXIF:Artist']],
  ['copyright', ['XMP-dc:Rights', 'EXIF:Copyright']],
  ['credit', ['XMP-photoshop:Credit']],
  ['usageTerms', ['XMP-xmpRights:UsageTerms']],
  ['email', ['XMP-iptcCore:CreatorWorkEmail']],
  ['website', ['XMP-iptcCore:CreatorWorkURL']],
  ['job', ['XMP-photoshop:TransmissionReference']],
];

/** The credit pairs of a still (writeCredits on), with Marked when a copyright notice is set. */
export function creditPairs(credits: Credits, jobRef: string, photographer: string, year: string): Pair[] {
  const pairs: Pair[] = [];
  for (const [key, tags] of CREDIT_TAGS) {
    const raw = key === 'creator' ? photographer : key === 'job' ? jobRef : credits[key];
    const value = fillTemplate(raw, year, photographer);
    if (value) for (const t of tags) pairs.push([t, value]);
  }
  if (credits.copyright.trim()) pairs.push(['XMP-xmpRights:Marked', 'True']);
  return pairs;
}

export interface PlaceRecord {
  country: string;
  countryCode: string;
  state: string;
  city: string;
  location: string;
}

const PLACE_FIELDS = ['country', 'countryCode', 'state', 'city', 'location'] as const;

function placeRecord(v: unknown): PlaceRecord | null {
  if (!isObject(v)) return null;
  const s = (x: unknown) => (typeof x === 'string' ? x : '');
  return { country: s(v.country), countryCode: s(v.countryCode), state: s(v.state), city: s(v.city), location: s(v.location) };
}

/** The still's place record: its place group's (an empty location filled with the named place), else the named place alone. */
export function placeRecordOf(path: string, kept: Record<string, unknown>, namedPlace: string): PlaceRecord | null {
  const groups = isObject(kept.placeGroups) ? kept.placeGroups : {};
  const byPath = isObject(kept.photoPlace) ? kept.photoPlace : {};
  const key = byPath[path];
  const group = typeof key === 'string' ? placeRecord(groups[key]) : null;
  if (group) return group.location.trim() ? group : { ...group, location: namedPlace };
  return namedPlace.trim() ? { country: '', countryCode: '', state: '', city: '', location: namedPlace } : null;
}

const PLACE_TAGS: Record<(typeof PLACE_FIELDS)[number], string> = {
  country: 'XMP-photoshop:Country',
  countryCode: 'XMP-iptcCore:CountryCode',
  state: 'XMP-photoshop:State',
  city: 'XMP-photoshop:City',
  location: 'XMP-iptcCore:Location',
};

/** The place pairs (writePlaces on); the location also as a keyword, removed first so it is there once. */
export function placePairs(rec: PlaceRecord | null, locationKeyword: boolean): Pair[] {
  const pairs: Pair[] = [];
  if (!rec) return pairs;
  for (const f of PLACE_FIELDS) {
    const v = rec[f].trim();
    if (v) pairs.push([PLACE_TAGS[f], v]);
  }
  const loc = rec.location.trim();
  if (locationKeyword && loc) pairs.push(['XMP-dc:Subject-', loc], ['XMP-dc:Subject+', loc]);
  return pairs;
}

export interface Release {
  id: string;
  ref: string;
  kind: string;
  signed: boolean;
  t: number;
  clip: string;
  name?: string;
  subject?: string;
  production?: string;
  lat?: number | null;
  lon?: number | null;
}

export interface Coverage {
  from: number;
  to: number;
  add: string[];
  remove: string[];
}

export function releasesOf(kept: Record<string, unknown>): Release[] {
  const list = Array.isArray(kept.fieldReleases) ? kept.fieldReleases : [];
  return list.filter(isObject).map((r) => ({
    id: typeof r.id === 'string' ? r.id : String(r.id ?? ''),
    ref: typeof r.ref === 'string' ? r.ref : '',
    kind: typeof r.kind === 'string' ? r.kind : '',
    signed: r.signed === true,
    t: typeof r.t === 'number' ? r.t : 0,
    clip: typeof r.clip === 'string' ? r.clip : '',
    name: typeof r.name === 'string' ? r.name : '',
    subject: typeof r.subject === 'string' ? r.subject : '',
    production: typeof r.production === 'string' ? r.production : '',
    lat: typeof r.lat === 'number' && Number.isFinite(r.lat) ? r.lat : null,
    lon: typeof r.lon === 'number' && Number.isFinite(r.lon) ? r.lon : null,
  }));
}

export function coversOf(kept: Record<string, unknown>): Record<string, Coverage> {
  const out: Record<string, Coverage> = {};
  if (!isObject(kept.releaseCovers)) return out;
  const paths = (v: unknown) => (Array.isArray(v) ? v.filter((p): p is string => typeof p === 'string') : []);
  for (const [id, c] of Object.entries(kept.releaseCovers)) {
    if (!isObject(c) || typeof c.from !== 'number' || typeof c.to !== 'number') continue;
    out[id] = { from: c.from, to: c.to, add: paths(c.add), remove: paths(c.remove) };
  }
  return out;
}

const MODEL_KINDS = new Set(['person', 'minor', 'onCamera']);
const TWO_HOURS = 2 * 3600 * 1000;

const stem = (path: string) => baseName(path).replace(/\.[^.]*$/, '').trim().toLowerCase();

/** Whether the release covers the still (its UTC time in milliseconds, or null). */
export function covers(r: Release, cover: Coverage | undefined, path: string, utcMs: number | null): boolean {
  const c = cover ?? { from: r.t - TWO_HOURS, to: r.t + TWO_HOURS, add: [], remove: [] };
  let inside: boolean;
  if (r.kind === 'onCamera') {
    const clip = r.clip.trim().toLowerCase();
    inside = clip !== '' && stem(path) === clip;
  } else {
    inside = utcMs !== null && utcMs >= c.from && utcMs <= c.to;
  }
  if (c.add.includes(path)) inside = true;
  if (c.remove.includes(path)) inside = false;
  return inside;
}

/** A file's release status of one family: "MR-UMR" or "MR-LMR", "PR-UPR" or "PR-LPR", and the distinct refs. */
export interface ReleaseEntry {
  status: string;
  ids: string[];
}

/** The releases covering the file: a model entry (people, minors, consent on camera) and a property entry (locations, property). */
export function releaseEntries(
  path: string,
  utcMs: number | null,
  releases: readonly Release[],
  cover: Record<string, Coverage>,
): { model: ReleaseEntry | null; property: ReleaseEntry | null } {
  const covering = releases.filter((r) => covers(r, cover[r.id], path, utcMs));
  const family = (model: boolean, yes: string, no: string): ReleaseEntry | null => {
    const rs = covering.filter((r) => MODEL_KINDS.has(r.kind) === model);
    if (rs.length === 0) return null;
    return { status: rs.every((r) => r.signed) ? yes : no, ids: [...new Set(rs.map((r) => r.ref).filter((x) => x !== ''))] };
  };
  return { model: family(true, 'MR-UMR', 'MR-LMR'), property: family(false, 'PR-UPR', 'PR-LPR') };
}

const RELEASE_STATUS_NAMES: Record<string, string> = {
  'MR-UMR': 'Unlimited Model Releases',
  'MR-LMR': 'Limited or Incomplete Model Releases',
  'PR-UPR': 'Unlimited Property Releases',
  'PR-LPR': 'Limited or Incomplete Property Releases',
};

/** The IPTC PLUS pairs of release entries: the status by name, the first ref as the ID and each further one as "ID+". */
export function releaseEntryPairs(e: { model: ReleaseEntry | null; property: ReleaseEntry | null }): Pair[] {
  const pairs: Pair[] = [];
  const family = (entry: ReleaseEntry | null, statusTag: string, idTag: string) => {
    if (!entry) return;
    pairs.push([statusTag, RELEASE_STATUS_NAMES[entry.status] ?? entry.status]);
    entry.ids.forEach((id, i) => pairs.push([i === 0 ? idTag : `${idTag}+`, id]));
  };
  family(e.model, 'XMP-plus:ModelReleaseStatus', 'XMP-plus:ModelReleaseID');
  family(e.property, 'XMP-plus:PropertyReleaseStatus', 'XMP-plus:PropertyReleaseID');
  return pairs;
}

/** The IPTC PLUS pairs of a still: model releases, then property releases. */
export function releasePairs(path: string, utcMs: number | null, releases: readonly Release[], cover: Record<string, Coverage>): Pair[] {
  return releaseEntryPairs(releaseEntries(path, utcMs, releases, cover));
}

// ---- XMP sidecars of clips (the export step) ----

/** The clip's sidecar: its extension replaced by ".xmp", or ".xmp" added when it has none. */
export function clipSidecarPath(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? `${path.slice(0, path.length - name.length + dot)}.xmp` : `${path}.xmp`;
}

export interface ClipSidecarInput {
  path: string;
  description: string;
  keywords: string[];
  rating: number;
  headline: string;
  location: { location: string; area: string; region: string; country: string; countryCode: string };
  /** The clip's position after protection, or null. */
  position: { lat: number; lon: number } | null;
  photographer: string;
  credits: Credits;
  job: string;
  year: string;
  releases: Pair[];
}

/** The tag pairs of a clip's XMP sidecar, in order, only those with a value. */
export function clipSidecarPairs(c: ClipSidecarInput): Pair[] {
  const out: Pair[] = [];
  const add = (tag: string, v: string) => {
    if (v) out.push([tag, v]);
  };
  const l = c.location;
  const locText = [l.location, l.area, l.region, l.country].map((x) => x.trim()).filter(Boolean).join(', ');
  add('XMP-dc:Description', c.description.trim());
  for (const k of c.keywords) add('XMP-dc:Subject', k.trim());
  if (c.rating !== 0) add('XMP-xmp:Rating', String(c.rating));
  add('XMP-photoshop:Headline', c.headline.trim());
  add('XMP-xmpDM:LogComment', [c.keywords.map((k) => k.trim()).filter(Boolean).join(', '), locText].filter(Boolean).join(' | '));
  add('XMP-xmpDM:ShotLocation', locText);
  add('XMP-dc:Creator', c.photographer.trim());
  add('XMP-dc:Rights', fillTemplate(c.credits.copyright, c.year, c.photographer.trim()));
  add('XMP-photoshop:Credit', c.credits.credit.trim());
  add('XMP-xmpRights:UsageTerms', c.credits.usageTerms.trim());
  add('XMP-iptcCore:CreatorWorkEmail', c.credits.email.trim());
  add('XMP-iptcCore:CreatorWorkURL', c.credits.website.trim());
  add('XMP-photoshop:TransmissionReference', c.job.trim());
  add('XMP-photoshop:Country', l.country.trim());
  add('XMP-iptcCore:CountryCode', l.countryCode.trim());
  add('XMP-photoshop:State', l.region.trim());
  add('XMP-photoshop:City', l.area.trim());
  add('XMP-iptcCore:Location', l.location.trim());
  if (c.position) {
    add('XMP-exif:GPSLatitude', c.position.lat.toFixed(6));
    add('XMP-exif:GPSLongitude', c.position.lon.toFixed(6));
  }
  out.push(...c.releases);
  return out;
}
