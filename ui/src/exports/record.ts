// The clip export record: one per clip of the job (sound files and left-out clips too), in the
// job's file order, with everything the job knows of the clip that an editor's software can
// take. Every export format reads these records and nothing else of the job; the clips
// themselves are never touched. Pure: the job and what other features know come in.

import type { ClipRecord } from '../bridge/commands';
import type { OffloadRecordView, ProtectPosition } from '../core/handoff';
import { isObject } from '../settings/json';
import { logValuesOf, type CameraGroup, type Job, type JobFile } from '../core/job';
import { cameraLabel } from '../jobs/scan';
import { utcSeconds } from '../metadata/clockTime';
import { coversOf, fillTemplate, photographerOf, creditSettings, releaseEntries, releasesOf, yearOf, type Credits, type ReleaseEntry } from '../metadata/credits';
import { handOverPerson, handOvers } from '../metadata/handover';
import { dateline, peopleIn, withDateline } from '../metadata/keywordPlan';
import { keywordSettings } from '../metadata/writeKeywords';
import type { Shot } from './text';

export interface ClipExportRecord {
  path: string;
  fileName: string;
  camera: string;
  captured: string | null;
  timecode: string | null;
  frames: number;
  fpsNum: number;
  fpsDen: number;
  width: number;
  height: number;
  hasAudio: boolean;
  audioChannels: number;
  audioRate: number;
  lat: number | null;
  lon: number | null;
  country: string;
  countryCode: string;
  region: string;
  area: string;
  location: string;
  keywords: string[];
  description: string;
  creator: string;
  copyright: string;
  credit: string;
  job: string;
  rating: number;
  notes: string;
  utc: string;
  transcript: string;
  speechSummary: string;
  headline: string;
  audioOnly: boolean;
  checksum: string;
  reel: string;
  scene: string;
  take: string;
  shots: Shot[];
  releases: { model: ReleaseEntry | null; property: ReleaseEntry | null };
}

/** What the other features know of the job's files, handed to the record builder. */
export interface RecordContext {
  credits: Credits;
  /** The job's protection of sensitive places; null keeps every position as it is. */
  protect: ProtectPosition | null;
  offloadRecords: ReadonlyMap<string, OffloadRecordView>;
  /** The keyword store's records by path (their shots). */
  storeTags: Record<string, unknown>;
  now: Date;
}

/** Trimmed, empty ones dropped, repeats dropped without regard to case (the first spelling stays). */
export function distinctKeywords(lists: readonly (readonly string[])[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const list of lists)
    for (const k of list) {
      const t = k.trim();
      if (!t || seen.has(t.toLowerCase())) continue;
      seen.add(t.toLowerCase());
      out.push(t);
    }
  return out;
}

/** "YYYY-MM-DD HH:MM:SS UTC" from UTC seconds, or "" without them. */
export function utcText(seconds: number | null): string {
  if (seconds === null) return '';
  const iso = new Date(seconds * 1000).toISOString();
  return `${iso.slice(0, 10)} ${iso.slice(11, 19)} UTC`;
}

interface FieldEntry {
  t: number;
  kind: string;
  text: string;
}

function fieldEntries(kept: Record<string, unknown>): FieldEntry[] {
  const list = Array.isArray(kept.fieldLogs) ? kept.fieldLogs.filter(isObject) : [];
  return list
    .filter((e) => typeof e.t === 'number' && Number.isFinite(e.t))
    .map((e) => ({ t: e.t as number, kind: typeof e.kind === 'string' ? e.kind : '', text: typeof e.text === 'string' ? e.text.trim() : '' }));
}

function shotsOf(stored: unknown): Shot[] {
  if (!isObject(stored) || !Array.isArray(stored.shots)) return [];
  return stored.shots
    .filter(isObject)
    .filter((s) => typeof s.start === 'number' && typeof s.end === 'number' && Number.isFinite(s.start) && Number.isFinite(s.end))
    .map((s) => ({ start: s.start as number, end: s.end as number, text: typeof s.text === 'string' ? s.text : '' }));
}

/** The stars of a file: its keyword result's, else its picked stars, else 0. */
export function starsOf(f: JobFile, picks: unknown): number {
  const r = f.tag?.rating ?? 0;
  if (r > 0) return r;
  const picked = isObject(picks) ? picks[f.path] : undefined;
  return typeof picked === 'number' && Number.isFinite(picked) ? picked : 0;
}

/** A file's approved caption, with the place-and-date line in front when the job's options ask for it; "" when not approved. */
export function approvedCaption(f: JobFile, kw: Pick<ReturnType<typeof keywordSettings>, 'includeCaptions' | 'captionDateline'>): string {
  const caption = f.tag !== null && !f.tag.error && f.tag.approved ? f.tag.caption : '';
  if (!caption || !kw.includeCaptions || !kw.captionDateline) return caption;
  const place = f.place;
  const line = dateline([f.position?.pinName ?? '', place?.named ?? '', place?.location ?? '', place?.city ?? '', place?.country ?? ''], f.captured);
  return withDateline(caption, line);
}

export const hasRate = (c: Pick<ClipRecord, 'fpsNum' | 'fpsDen'>): boolean => c.fpsNum > 0 && c.fpsDen > 0;

/** The job's clips in its file order (camera-clock time, then path), left-out ones too. */
export function jobClips(j: Pick<Job, 'files'>): (JobFile & { clip: ClipRecord })[] {
  return j.files.filter((f): f is JobFile & { clip: ClipRecord } => f.kind === 'clip' && f.clip !== undefined);
}

export function clipExportRecords(j: Job, ctx: RecordContext): ClipExportRecord[] {
  const cameras: readonly CameraGroup[] = j.cameras;
  const settings = creditSettings(j.kept);
  const kw = keywordSettings(j.kept);
  const notesOfKit = handOvers(j.kept);
  const releases = releasesOf(j.kept);
  const cover = coversOf(j.kept);
  const field = fieldEntries(j.kept);
  const jobRef = j.reference.trim();
  const logs = logValuesOf(j.kept.logValues);
  return jobClips(j).map((f): ClipExportRecord => {
    const c = f.clip;
    const log = logs[f.path] ?? {};
    const approved = f.tag !== null && !f.tag.error && f.tag.approved;
    const place = f.place;
    const pos = f.position ? (ctx.protect ? ctx.protect(f, f.position) : { lat: f.position.lat, lon: f.position.lon }) : null;
    const utc = utcSeconds(f, cameras);
    const rate = hasRate(c);
    const [fpsNum, fpsDen] = rate ? [c.fpsNum, c.fpsDen] : [25, 1];

    const description = approvedCaption(f, kw);

    const creator = photographerOf(f, ctx.credits, settings, handOverPerson(f, j, notesOfKit));
    // The field log's entries inside the clip's own time (its corrected start to its end).
    const inClip = utc === null ? [] : field.filter((e) => e.t >= utc * 1000 && e.t <= (utc + c.durationSec) * 1000);
    const circled = log.circled ?? c.circled;
    const good = inClip.some((e) => e.kind === 'good');
    const stars = starsOf(f, j.kept.picks);
    const notes = [...inClip.filter((e) => e.kind !== 'good' && e.text !== '').map((e) => e.text), ...(log.notes?.trim() ? [log.notes.trim()] : [])];
    const offload = ctx.offloadRecords.get(f.path);

    return {
      path: f.path,
      fileName: c.fileName || f.name,
      camera: cameraLabel(c.make, c.model, c.serial),
      captured: c.captured,
      timecode: c.timecode,
      frames: c.frames,
      fpsNum,
      fpsDen,
      width: c.width,
      height: c.height,
      hasAudio: c.hasAudio,
      audioChannels: c.audioChannels,
      audioRate: c.audioRate,
      lat: pos?.lat ?? null,
      lon: pos?.lon ?? null,
      country: place?.country ?? '',
      countryCode: place?.countryCode ?? '',
      region: place?.state ?? '',
      area: place?.city ?? '',
      location: place?.location ?? '',
      keywords: distinctKeywords([approved ? f.tag!.keywords : [], log.keywords ?? [], peopleIn(f.path, kw.people)]),
      description,
      creator,
      copyright: fillTemplate(ctx.credits.copyright, yearOf(f.captured, ctx.now), creator),
      credit: ctx.credits.credit.trim(),
      job: jobRef,
      rating: circled || good ? Math.max(stars, 4) : stars,
      notes: notes.join(' | '),
      utc: utcText(utc),
      transcript: f.transcript,
      speechSummary: f.speechSummary,
      headline: approved ? f.tag!.headline : '',
      audioOnly: c.audioOnly,
      checksum: offload ? `${offload.algorithm} ${offload.hash}` : '',
      reel: c.reel ?? '',
      scene: log.scene ?? c.scene ?? '',
      take: log.take ?? c.take ?? '',
      shots: approved ? shotsOf(ctx.storeTags[f.path]) : [],
      releases: releaseEntries(f.path, utc === null ? null : utc * 1000, releases, cover),
    };
  });
}
