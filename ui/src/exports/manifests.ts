// The JSON manifest "quenwick-manifest.json" that a media library reads beside
// the media of each delivered folder: who wrote it and when, the job's credits,
// the cloud AI calls the job made, its releases, and one entry per file of that
// folder. An entry holds only what is known: absent values, empty texts and
// empty lists are left out, and a sensitive file's position is the protected
// one its delivery record already carries. Pure: the texts are made here and
// written elsewhere, only into the folders the records name.

import { fillTemplate, type Release } from '../metadata/credits';
import { sentSummary, type SentRecord } from '../tagging/sentLog';
import { byFolder, type DeliveryRecord } from './deliveryLists';

export const MANIFEST_FILE = 'quenwick-manifest.json';

export interface ManifestJob {
  name: string;
  client: string;
  creator: string;
  copyright: string;
  credit: string;
  usageTerms: string;
  email: string;
  website: string;
}

export interface ManifestContext {
  /** The program's version; null when it can't be had. */
  app: string | null;
  job: ManifestJob;
  sent: readonly SentRecord[];
  releases: readonly Release[];
  now: Date;
}

/** One manifest to write: its folder, its path and its text. */
export interface Manifest {
  folder: string;
  path: string;
  text: string;
}

/** A text on one line: line breaks become one space, then trimmed. */
const oneLine = (v: string) => v.replace(/[\r\n]+/g, ' ').trim();

/** The object without the keys whose value is absent, an empty text or an empty list. */
function present(o: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(o)) {
    if (v === undefined || v === null || v === '' || (Array.isArray(v) && v.length === 0)) continue;
    out[k] = v;
  }
  return out;
}

const round = (v: number, digits: number) => Math.round(v * 10 ** digits) / 10 ** digits;
const texts = (list: readonly string[]) => list.map(oneLine).filter((x) => x !== '');
const release = (e: DeliveryRecord['releases']['model']) => (e ? { status: e.status, ids: e.ids } : undefined);

/** The manifest's entry of one file, its keys in the manifest's order. */
export function manifestEntry(d: DeliveryRecord): Record<string, unknown> {
  const placed = typeof d.lat === 'number' && typeof d.lon === 'number' && Number.isFinite(d.lat) && Number.isFinite(d.lon);
  const rating = Math.min(5, Math.max(0, Math.round(d.rating)));
  const shots = d.shots
    .map((s) => ({ start: round(s.start, 1), end: round(s.end, 1), text: oneLine(s.text) }))
    .filter((s) => s.text !== '');
  return present({
    fileName: oneLine(d.fileName),
    kind: d.kind,
    camera: oneLine(d.camera),
    captured: oneLine(d.captured),
    utc: oneLine(d.utc),
    lat: placed ? round(d.lat!, 6) : undefined,
    lon: placed ? round(d.lon!, 6) : undefined,
    country: oneLine(d.country),
    countryCode: oneLine(d.countryCode),
    region: oneLine(d.region),
    area: oneLine(d.area),
    location: oneLine(d.location),
    keywords: texts(d.keywords),
    description: oneLine(d.description),
    headline: oneLine(d.headline),
    rating: rating > 0 ? rating : undefined,
    creator: oneLine(d.creator),
    copyright: oneLine(d.copyright),
    credit: oneLine(d.credit),
    transcript: d.transcript.trim(),
    speechSummary: oneLine(d.speechSummary),
    notes: oneLine(d.notes),
    persons: texts(d.persons),
    modelRelease: release(d.releases.model),
    propertyRelease: release(d.releases.property),
    checksum: oneLine(d.checksum),
    sensitive: d.sensitive,
    shots,
  });
}

/** The manifest's head: writer, folder, job, AI calls and releases. */
function head(folder: string, ctx: ManifestContext): Record<string, unknown> {
  const j = ctx.job;
  const out: Record<string, unknown> = {
    quenwick: { version: '1', app: ctx.app ?? 'unknown', written: `${ctx.now.toISOString().slice(0, 19)}Z` },
    folder,
    job: present({
      name: oneLine(j.name),
      client: oneLine(j.client),
      creator: oneLine(j.creator),
      copyright: oneLine(fillTemplate(j.copyright, String(ctx.now.getUTCFullYear()), j.creator.trim())),
      credit: oneLine(j.credit),
      usageTerms: oneLine(j.usageTerms),
      email: oneLine(j.email),
      website: oneLine(j.website),
    }),
  };
  if (ctx.sent.length > 0) out.ai = { ...sentSummary(ctx.sent), log: 'sent-log.csv beside the job file' };
  if (ctx.releases.length > 0) {
    out.releases = ctx.releases.map((r) => ({
      ...present({ ref: oneLine(r.ref), kind: r.kind, name: oneLine(r.name ?? ''), subject: oneLine(r.subject ?? ''), clip: oneLine(r.clip) }),
      signed: r.signed,
      signedAt: Number.isFinite(r.t) ? new Date(r.t).toISOString() : undefined,
    }));
  }
  return out;
}

/** One manifest per folder of the delivery records, each listing only its own files; none without records. */
export function manifests(records: readonly DeliveryRecord[], ctx: ManifestContext): Manifest[] {
  return [...byFolder(records)].map(([folder, files]) => ({
    folder,
    path: `${folder.replace(/\/$/, '')}/${MANIFEST_FILE}`,
    text: `${JSON.stringify({ ...head(folder, ctx), files: files.map(manifestEntry) }, null, 2)}\n`,
  }));
}

/** "Wrote {n} quenwick-manifest.json {files} beside the media." */
export function manifestsLine(n: number): string {
  return n === 0 ? 'Nothing to write.' : `Wrote ${n} ${MANIFEST_FILE} ${n === 1 ? 'file' : 'files'} beside the media.`;
}
