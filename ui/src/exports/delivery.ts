// The delivery records of a job: one per file it holds (left-out files and the JPEG twins of
// RAW and JPEG pairs drop out; the RAW stands for its pair), in the job's file order. A clip's
// record is its clip export record; a still's is built by the same rules. A sensitive file's
// position is the protected one before anything leaves the page. Pure: the job and what the
// other features know come in.

import type { StillPair } from '../bridge/commands';
import { activeFiles, type Job, type JobFile } from '../core/job';
import { utcSeconds } from '../metadata/clockTime';
import { coversOf, fillTemplate, photographerOf, creditSettings, releaseEntries, releasesOf, yearOf } from '../metadata/credits';
import { namedPlacesOf, protectionOf, sensitiveReason } from '../metadata/gps';
import { handOverPerson, handOvers } from '../metadata/handover';
import { peopleIn } from '../metadata/keywordPlan';
import { keywordSettings } from '../metadata/writeKeywords';
import { listRecordOf, type CoveredFile, type DeliveryRecord, type ListRecord } from './deliveryLists';
import { approvedCaption, clipExportRecords, distinctKeywords, starsOf, utcText, type ClipExportRecord, type RecordContext } from './record';

export interface Delivery {
  records: DeliveryRecord[];
  lists: ListRecord[];
  /** The files as the release register checks them. */
  covered: CoveredFile[];
}

const approvedKeywords = (f: JobFile) => (f.tag !== null && !f.tag.error && f.tag.approved ? f.tag.keywords : []);

/** Whether the job's protection of sensitive places marks the file. */
function isSensitive(f: JobFile, kept: Record<string, unknown>): boolean {
  return sensitiveReason(protectionOf(kept), namedPlacesOf(kept), f.position, f.tag?.keywords ?? [], f.tag?.caption ?? '') !== null;
}

/** The delivery's name of the file's place: the named place it lies in, else its pin, else the place's location. */
const locationOf = (f: JobFile) => f.place?.named || f.position?.pinName || f.place?.location || '';

function stillRecord(f: JobFile, j: Job, ctx: RecordContext): Omit<DeliveryRecord, 'location' | 'sensitive' | 'persons'> {
  const settings = creditSettings(j.kept);
  const kw = keywordSettings(j.kept);
  const utc = utcSeconds(f, j.cameras);
  const pos = f.position ? (ctx.protect ? ctx.protect(f, f.position) : { lat: f.position.lat, lon: f.position.lon }) : null;
  const creator = photographerOf(f, ctx.credits, settings, handOverPerson(f, j, handOvers(j.kept)));
  const offload = ctx.offloadRecords.get(f.path);
  const approved = f.tag !== null && !f.tag.error && f.tag.approved;
  return {
    path: f.path,
    fileName: f.name,
    kind: 'still',
    camera: j.cameras.find((c) => c.id === f.camera)?.label ?? '',
    captured: f.captured,
    utc: utcText(utc),
    lat: pos?.lat ?? null,
    lon: pos?.lon ?? null,
    country: f.place?.country ?? '',
    countryCode: f.place?.countryCode ?? '',
    region: f.place?.state ?? '',
    area: f.place?.city ?? '',
    keywords: distinctKeywords([approvedKeywords(f), peopleIn(f.path, kw.people)]),
    description: approvedCaption(f, kw),
    headline: approved ? f.tag!.headline : '',
    rating: starsOf(f, j.kept.picks),
    creator,
    copyright: fillTemplate(ctx.credits.copyright, yearOf(f.captured, ctx.now), creator),
    credit: ctx.credits.credit.trim(),
    transcript: f.transcript,
    speechSummary: f.speechSummary,
    notes: '',
    checksum: offload ? `${offload.algorithm} ${offload.hash}` : '',
    shots: [],
    releases: releaseEntries(f.path, utc === null ? null : utc * 1000, releasesOf(j.kept), coversOf(j.kept)),
  };
}

/** A clip's delivery fields are those of its export record (which carries more besides). */
function clipRecord(r: ClipExportRecord): Omit<DeliveryRecord, 'location' | 'sensitive' | 'persons'> {
  return { ...r, kind: r.audioOnly ? 'sound' : 'clip', captured: r.captured ?? '' };
}

/** The job's delivery: its records, list records and the files the release register checks. */
export function delivery(j: Job, ctx: RecordContext, pairs: readonly StillPair[]): Delivery {
  const twins = new Set(pairs.map((p) => p.jpeg));
  const twinOf = new Map(pairs.map((p) => [p.raw, p.jpeg]));
  const clips = new Map(clipExportRecords(j, ctx).map((r) => [r.path, r]));
  const people = keywordSettings(j.kept).people;
  const out: Delivery = { records: [], lists: [], covered: [] };
  for (const f of activeFiles(j)) {
    if (twins.has(f.path)) continue;
    const clip = clips.get(f.path);
    const base = clip ? clipRecord(clip) : stillRecord(f, j, ctx);
    const d: DeliveryRecord = { ...base, location: locationOf(f), persons: peopleIn(f.path, people), sensitive: isSensitive(f, j.kept) };
    const list = listRecordOf(d, approvedKeywords(f), twinOf.get(f.path) ?? null, f.place?.city ?? '');
    const utc = utcSeconds(f, j.cameras);
    out.records.push(d);
    out.lists.push(list);
    out.covered.push({ path: f.path, name: list.fileName, utcMs: utc === null ? null : utc * 1000 });
  }
  return out;
}
