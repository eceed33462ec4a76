// Reading a GPX file: its timed points, and what a Quenwick Field day track
// carries in its waypoints besides them (shot-log entries, releases, takes,
// card custody, named places and reference photos). Extension elements are
// matched by their local name in any namespace. Pure: no back end, no state.

export interface TrackPoint {
  /** Seconds since 1970 UTC, may have a fraction. */
  t: number;
  lat: number;
  lon: number;
}

/** A shot-log entry of the companion app; `t` in milliseconds since 1970 UTC. */
export interface FieldLog {
  t: number;
  kind: string;
  text: string;
  audio?: string;
  lat: number;
  lon: number;
}

export const RELEASE_KINDS = ['person', 'minor', 'location', 'property', 'onCamera'] as const;
export type ReleaseKind = (typeof RELEASE_KINDS)[number];

/** A signed (or started) release; `t` in milliseconds since 1970 UTC. */
export interface FieldRelease {
  id: string;
  ref: string;
  kind: ReleaseKind;
  t: number;
  name: string;
  subject?: string;
  clip?: string;
  production?: string;
  signed: boolean;
  lat: number | null;
  lon: number | null;
}

/** A camera or sound take; `t` and `end` in milliseconds since 1970 UTC. */
export interface FieldTake {
  id: string;
  dept: 'camera' | 'sound';
  t: number;
  name: string;
  circled: boolean;
  end?: number;
  reel?: string;
  scene?: string;
  slate?: string;
  take?: string;
  camera?: string;
  lens?: string;
  kind?: string;
  species?: string;
  tracks?: string;
  note?: string;
}

export const CUSTODY_STATES = ['inCamera', 'full', 'withDIT', 'offloaded', 'verified', 'safeToFormat', 'formatted'] as const;

/** Where a card was; `t` in milliseconds since 1970 UTC. */
export interface CardCustody {
  id: string;
  label: string;
  state: (typeof CUSTODY_STATES)[number];
  t: number;
  camera?: string;
  who?: string;
  note?: string;
}

/** A waypoint that names a place. */
export interface PlaceWaypoint {
  name: string;
  lat: number;
  lon: number;
  radiusM?: number;
  sensitive: boolean;
}

export interface ReferencePhoto {
  name: string;
  lat: number;
  lon: number;
  photos: string[];
}

export interface GpxRead {
  points: TrackPoint[];
  dropped: number;
  logs: FieldLog[];
  releases: FieldRelease[];
  takes: FieldTake[];
  custody: CardCustody[];
  places: PlaceWaypoint[];
  photos: ReferencePhoto[];
  /** The text of metadata/author/name, trimmed, or "". */
  author: string;
}

export const NOT_GPX = "This isn't a readable GPX file.";
const LOG = 'quenwick-log:';
const TAKE_TYPES = ['quenwick-log:take-camera', 'quenwick-log:take-sound'];

const kids = (el: Element, name: string) => [...el.children].filter((c) => c.localName === name);
const kid = (el: Element, name: string) => kids(el, name)[0];
const own = (el: Element, name: string) => kid(el, name)?.textContent?.trim() ?? '';

/** The first element of this local name below `el`, at any depth. */
function below(el: Element | undefined, name: string): Element | undefined {
  if (!el) return undefined;
  for (const c of el.getElementsByTagName('*')) if (c.localName === name) return c;
  return undefined;
}

/** An extension's text ("" when absent): the first element of that name under the waypoint's extensions. */
function ext(wpt: Element, name: string): string {
  return below(kid(wpt, 'extensions'), name)?.textContent?.trim() ?? '';
}

/** A time text as milliseconds since 1970, or null. */
function parseTime(text: string): number | null {
  if (!text) return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
}

/** Whether a time text is a date with a time of day, as a take's time must be (a bare date is not one). */
function dateTime(text: string): boolean {
  return /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/.test(text) && parseTime(text) !== null;
}

function coordinate(el: Element, name: 'lat' | 'lon'): number | null {
  const raw = el.getAttribute(name);
  if (raw === null || raw.trim() === '') return null;
  const v = Number(raw);
  return Number.isFinite(v) ? v : null;
}

const hrefs = (el: Element) => kids(el, 'link').map((l) => l.getAttribute('href') ?? '').filter((h) => h !== '');

const GENERIC_NAME = /^(?:wpt|waypoint|point|pt|mark|marker|pin|location)?\s*[-_#]?\s*\d+$/i;

/** "WPT 12", "pin-3", "007": a name a device gives a point, not a place's name. */
export function isGenericPointName(name: string): boolean {
  return GENERIC_NAME.test(name.trim());
}

/** The folder a day track's reference photos sit in: its "/Days/{file}" made "/Photos". */
export function photosFolder(trackPath: string): string {
  const m = /^(.*)\/Days\/[^/]+$/.exec(trackPath);
  if (m) return `${m[1]}/Photos`;
  const i = trackPath.lastIndexOf('/');
  return `${i <= 0 ? '' : trackPath.slice(0, i)}/Photos`;
}

/**
 * A reference-photo link as a path under the track's Photos folder, or null.
 * Links come from outside: only relative ones are taken, with no scheme, no
 * "..", no backslash and no leading "/" or "~".
 */
export function photoLinkPath(href: string, trackPath: string): string | null {
  let h: string;
  try {
    h = decodeURIComponent(href.trim());
  } catch {
    return null;
  }
  if (!h || /^[a-z][a-z0-9+.-]*:/i.test(h) || h.startsWith('/') || h.startsWith('~') || h.includes('\\') || h.includes('\0')) return null;
  const parts = h.split('/').filter((p) => p !== '' && p !== '.');
  if (parts.length === 0 || parts.some((p) => p === '..')) return null;
  return `${photosFolder(trackPath)}/${parts.join('/')}`;
}

function releaseOf(w: Element, type: string, t: number, lat: number | null, lon: number | null): FieldRelease {
  const id = ext(w, 'id');
  const suffix = type.slice(`${LOG}release-`.length);
  const extKind = ext(w, 'kind');
  const kind = (RELEASE_KINDS as readonly string[]).includes(extKind)
    ? (extKind as ReleaseKind)
    : (RELEASE_KINDS as readonly string[]).includes(suffix)
      ? (suffix as ReleaseKind)
      : 'person';
  const person = ext(w, 'person');
  const name = person || (kind === 'location' || kind === 'property' ? '' : own(w, 'name'));
  const noPosition = ext(w, 'noposition') === 'true' || lat === null || lon === null || (lat === 0 && lon === 0);
  const r: FieldRelease = {
    id,
    ref: ext(w, 'ref') || `R-${id.replace(/-/g, '').slice(0, 8).toUpperCase()}`,
    kind,
    t,
    name,
    signed: ext(w, 'signed') === 'true',
    lat: noPosition ? null : lat,
    lon: noPosition ? null : lon,
  };
  for (const k of ['subject', 'clip', 'production'] as const) {
    const v = ext(w, k);
    if (v) r[k] = v;
  }
  return r;
}

const TAKE_FIELDS = ['reel', 'scene', 'slate', 'take', 'camera', 'lens', 'kind', 'species', 'tracks', 'note'] as const;

/** A take from the take element's own children; null without an id, which the merge by id needs. */
function takeOf(take: Element, type: string, t: number): FieldTake | null {
  const dept = type.endsWith('sound') ? 'sound' : 'camera';
  const v = (name: string) => own(take, name);
  if (v('id') === '') return null;
  const r: FieldTake = { id: v('id'), dept, t, name: v(dept === 'camera' ? 'clip' : 'file'), circled: v('circled') === 'true' };
  const end = parseTime(v('end'));
  if (end !== null) r.end = end;
  for (const k of TAKE_FIELDS) {
    const x = v(k);
    if (x) r[k] = x;
  }
  return r;
}

function custodyOf(w: Element, c: Element, t: number): CardCustody | null {
  const v = (name: string) => below(c, name)?.textContent?.trim() || ext(w, name);
  const state = v('state');
  if (!(CUSTODY_STATES as readonly string[]).includes(state)) return null;
  const r: CardCustody = { id: v('id'), label: v('label'), state: state as CardCustody['state'], t };
  for (const k of ['camera', 'who', 'note'] as const) {
    const x = v(k);
    if (x) r[k] = x;
  }
  return r;
}

function parseXml(text: string): Document {
  let doc: Document;
  try {
    doc = new DOMParser().parseFromString(text, 'application/xml');
  } catch {
    throw new Error(NOT_GPX);
  }
  const root = doc.documentElement;
  if (!root || root.localName !== 'gpx' || doc.getElementsByTagName('parsererror').length > 0) throw new Error(NOT_GPX);
  return doc;
}

/** Reads a GPX text; `path` places relative reference-photo links. Throws NOT_GPX when it isn't XML with a gpx root. */
export function readGpx(text: string, path: string): GpxRead {
  const doc = parseXml(text);
  const all = [...doc.getElementsByTagName('*')];
  const points: TrackPoint[] = [];
  let dropped = 0;
  for (const name of ['trkpt', 'rtept', 'wpt']) {
    for (const el of all) {
      if (el.localName !== name) continue;
      const lat = coordinate(el, 'lat');
      const lon = coordinate(el, 'lon');
      const ms = parseTime(own(el, 'time'));
      if (lat === null || lon === null || ms === null || Math.abs(lat) > 90 || Math.abs(lon) > 180) continue;
      const type = own(el, 'type');
      const drop =
        (lat === 0 && lon === 0) ||
        own(el, 'noposition') === 'true' ||
        ext(el, 'noposition') === 'true' ||
        (name === 'wpt' && (type.startsWith(`${LOG}release-`) || type.startsWith(`${LOG}take-`) || (type === `${LOG}card` && !!below(el, 'custody'))));
      if (drop) dropped++;
      else points.push({ t: ms / 1000, lat, lon });
    }
  }
  points.sort((a, b) => a.t - b.t);

  const out: GpxRead = { points, dropped, logs: [], releases: [], takes: [], custody: [], places: [], photos: [], author: '' };
  for (const w of all) {
    if (w.localName !== 'wpt') continue;
    const type = own(w, 'type');
    const lat = coordinate(w, 'lat');
    const lon = coordinate(w, 'lon');
    const ms = parseTime(own(w, 'time'));
    const name = own(w, 'name');
    if (type.startsWith(LOG)) {
      const custody = below(w, 'custody');
      if (type.startsWith(`${LOG}release-`)) {
        if (ms !== null) out.releases.push(releaseOf(w, type, ms, lat, lon));
      } else if (TAKE_TYPES.includes(type)) {
        const take = kids(w, 'extensions').flatMap((e) => kids(e, 'take'))[0];
        const t = take && dateTime(own(w, 'time')) ? takeOf(take, type, ms!) : null;
        if (t) out.takes.push(t);
      } else if (type === `${LOG}card` && custody) {
        const c = ms !== null ? custodyOf(w, custody, ms) : null;
        if (c) out.custody.push(c);
      } else if (ms !== null) {
        const kind = type.slice(LOG.length);
        const audio = hrefs(w).find((h) => /\.(m4a|aac|wav|mp3)$/i.test(h));
        const entry: FieldLog = { t: ms, kind, text: name === kind ? '' : name, lat: lat ?? 0, lon: lon ?? 0 };
        if (audio) entry.audio = audio;
        out.logs.push(entry);
      }
      continue;
    }
    if (lat === null || lon === null) continue;
    if (name && !isGenericPointName(name)) {
      const radius = Number(ext(w, 'radius'));
      const place: PlaceWaypoint = { name: name.slice(0, 120), lat, lon, sensitive: ext(w, 'sensitive') === 'true' };
      if (ext(w, 'radius') !== '' && Number.isFinite(radius) && radius > 0) place.radiusM = radius;
      out.places.push(place);
    }
    const pictures = hrefs(w).filter((h) => /\.(jpe?g|heic|png)$/i.test(h));
    if (pictures.length > 0) {
      const photos = pictures.map((h) => photoLinkPath(h, path)).filter((p): p is string => p !== null);
      if (photos.length > 0) out.photos.push({ name: name || 'Reference photo', lat, lon, photos });
    }
  }
  out.logs.sort((a, b) => a.t - b.t);
  const meta = kids(doc.documentElement, 'metadata')[0];
  const author = meta ? kid(meta, 'author') : undefined;
  out.author = author ? own(author, 'name') : '';
  return out;
}
