// The shoot report's input from the open job: its files grouped by day, each file's record,
// the counts of the JSON summary, the distance travelled and the field-log lines. Values
// that other parts of the page give (a file's crew member, its clock-corrected time, the
// job's track points) are read when a part has handed them over, else left out.

import type { OffloadRecordView, ShootReportValues } from '../core/handoff';
import { activeFiles, baseName, folderOf, jobName, type Job, type JobFile } from '../core/job';
import {
  cardOf,
  clipLength,
  distanceM,
  gapSeconds,
  NO_DATE,
  travelText,
  type Brand,
  type ReportDay,
  type ReportFile,
  type ReportInput,
  type SummaryDay,
  type TrackPoint,
} from './report';

export type ReportExtras = ShootReportValues;

export interface InputContext {
  records: ReadonlyMap<string, OffloadRecordView>;
  version: string;
  now: Date;
  brand?: Brand;
  extras?: ReportExtras;
  /** The RAW and JPEG pairs as the program pairs them; without them a JPEG pairs with a RAW of its folder and name. */
  pairs?: readonly { raw: string; jpeg: string }[];
}

const JPEG = /\.(jpe?g)$/i;
const ext = (name: string) => (name.includes('.') ? name.slice(name.lastIndexOf('.') + 1) : '');
const stem = (path: string) => `${folderOf(path)}/${baseName(path).replace(/\.[^.]*$/, '')}`.toLowerCase();

/** Local "YYYY-MM-DD" of a time. */
function localDay(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

function hhmm(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

function placeOf(f: JobFile): string {
  if (f.position?.pinName) return f.position.pinName;
  if (f.place?.named) return f.place.named;
  return [f.place?.location, f.place?.city].filter((s) => s).join(', ');
}

function texts(v: unknown): string[] {
  if (!Array.isArray(v)) return [];
  return v
    .map((e) => (typeof e === 'string' ? e : typeof e === 'object' && e !== null && typeof (e as { text?: unknown }).text === 'string' ? (e as { text: string }).text : null))
    .filter((s): s is string => s !== null);
}

interface FieldEntry {
  t: number;
  kind: string;
  text: string;
}

function fieldEntries(v: unknown): FieldEntry[] {
  if (!Array.isArray(v)) return [];
  return v.filter(
    (e): e is FieldEntry => typeof e === 'object' && e !== null && typeof (e as FieldEntry).t === 'number' && Number.isFinite((e as FieldEntry).t),
  );
}

function fieldLine(e: FieldEntry): string {
  const text = typeof e.text === 'string' ? e.text : '';
  const what = e.kind === 'good' ? '★ Good take' : e.kind === 'card' ? `Card: ${text}` : e.kind === 'sighting' ? `Sighting: ${text}` : text;
  return `${hhmm(e.t)} ${what}`;
}

const onDay = (points: readonly TrackPoint[], day: string) => points.filter((p) => localDay(p.t) === day);

/** The report's input and, per day, the files whose previews want a thumbnail (in per-day order). */
export function reportInput(job: Job, ctx: InputContext): { input: ReportInput; previews: { file: ReportFile; preview: string }[] } {
  const files = [...activeFiles(job)].sort((a, b) => (a.captured < b.captured ? -1 : a.captured > b.captured ? 1 : 0));
  const labels = new Map(job.cameras.map((c) => [c.id, c.label]));
  const extras = ctx.extras ?? {};
  const tracks = extras.tracks?.();
  const maxGapMs = (typeof job.kept.maxGapMin === 'number' ? job.kept.maxGapMin : 30) * 60_000;

  // The RAW half of a pair carries the pair; its JPEG half is left out.
  const stills = files.filter((f) => f.kind === 'still');
  const jpegOf = new Map<JobFile, JobFile>();
  if (ctx.pairs) {
    const byPath = new Map(stills.map((f) => [f.path, f]));
    for (const p of ctx.pairs) {
      const raw = byPath.get(p.raw);
      const jpeg = byPath.get(p.jpeg);
      if (raw && jpeg) jpegOf.set(raw, jpeg);
    }
  } else {
    const rawStems = new Map<string, JobFile>();
    for (const f of stills) if (!JPEG.test(f.name)) rawStems.set(stem(f.path), f);
    for (const f of stills) {
      const raw = JPEG.test(f.name) ? rawStems.get(stem(f.path)) : undefined;
      if (raw) jpegOf.set(raw, f);
    }
  }
  const halves = new Set(jpegOf.values());

  const byDay = new Map<string, JobFile[]>();
  for (const f of files) {
    const day = f.captured ? f.captured.slice(0, 10).replace(/:/g, '-') : NO_DATE;
    byDay.set(day, [...(byDay.get(day) ?? []), f]);
  }

  const logEntries = fieldEntries(job.kept.fieldLogs);
  const previews: { file: ReportFile; preview: string }[] = [];
  const days: ReportDay[] = [];
  const summaryDays: SummaryDay[] = [];
  for (const [day, all] of byDay) {
    const kept = all.filter((f) => !halves.has(f));
    const records = kept.map((f): ReportFile => {
      const jpeg = jpegOf.get(f);
      const record = ctx.records.get(f.path);
      const tagOk = f.tag !== null && !f.tag.error;
      const caption = [tagOk ? f.tag!.caption.trim() : '', f.speechSummary.trim() ? `Speech: ${f.speechSummary.trim()}` : '']
        .filter((s) => s)
        .join(' ');
      const r: ReportFile = {
        fileName: jpeg ? `${f.name} + ${ext(jpeg.name)}` : f.name,
        camera: labels.get(f.camera) ?? 'Unknown camera',
        time: f.captured.slice(11, 16),
        kind: f.kind,
        rating: tagOk ? f.tag!.rating : null,
        approved: tagOk && f.tag!.approved,
        offloaded: record !== undefined && record.sizeMatches !== false,
      };
      const seconds = f.kind === 'clip' ? f.clip?.durationSec ?? 0 : 0;
      if (seconds > 0) {
        r.seconds = seconds;
        r.length = clipLength(seconds);
      }
      if (caption) r.caption = caption;
      if (tagOk && f.tag!.keywords.length > 0) r.keywords = f.tag!.keywords;
      const place = placeOf(f);
      if (place) r.place = place;
      const by = extras.creditedCrewMember?.(f).trim();
      if (by) r.by = by;
      const card = cardOf(f.path);
      if (card) r.card = card;
      if (f.preview) previews.push({ file: r, preview: f.preview });
      return r;
    });
    const d: ReportDay = { day, files: records };
    const dated = day !== NO_DATE;
    const fieldLog = dated ? logEntries.filter((e) => localDay(e.t) === day).map(fieldLine) : [];
    if (fieldLog.length > 0) d.fieldLog = fieldLog;
    const mainToday = dated && tracks ? onDay(tracks.main, day) : [];
    if (dated && tracks) {
      const metres =
        tracks.crew.length > 0 ? Math.max(0, ...tracks.crew.map((c) => distanceM(onDay(c.points, day)))) : distanceM(mainToday);
      const travel = travelText(metres, gapSeconds(mainToday));
      if (travel) d.travel = travel;
    }
    days.push(d);
    if (!dated) continue;
    const clips = records.filter((r) => r.kind === 'clip');
    const onTrack = tracks
      ? kept.filter((f) => {
          const t = extras.correctedTime?.(f);
          return typeof t === 'number' && tracks.main.some((p) => Math.abs(p.t - t) <= maxGapMs);
        }).length
      : 0;
    const s: SummaryDay = {
      day,
      files: records.length,
      clips: clips.length,
      stills: records.length - clips.length,
      seconds: Math.round(clips.reduce((n, r) => n + (r.seconds ?? 0), 0)),
      cameras: [...new Set(records.map((r) => r.camera).filter((c) => c))],
      offloaded: records.filter((r) => r.offloaded).length,
      onTrack,
      fieldLog: fieldLog.length,
      trackFiles: tracks ? tracks.files.filter((t) => onDay(t.points, day).length > 0).length : 0,
    };
    if (mainToday.length > 0) {
      const sorted = [...mainToday].sort((a, b) => a.t - b.t);
      s.track = { points: sorted.length, start: new Date(sorted[0]!.t).toISOString(), end: new Date(sorted[sorted.length - 1]!.t).toISOString() };
    }
    summaryDays.push(s);
  }

  const roles: Record<string, string> = {};
  if (Array.isArray(job.kept.crew)) {
    for (const m of job.kept.crew as unknown[]) {
      if (typeof m !== 'object' || m === null) continue;
      const name = typeof (m as { name?: unknown }).name === 'string' ? (m as { name: string }).name.trim() : '';
      const role = (m as { role?: unknown }).role;
      if (name && typeof role === 'string' && role.trim()) roles[name] = role.trim();
    }
  }
  const shotList = texts(job.kept.crewShotList);
  const input: ReportInput = {
    title: jobName(job),
    client: job.client,
    // The job's credited creator comes with the credits step; until then the header has none.
    credit: '',
    generated: ctx.now.toLocaleString(),
    days,
    perDay: Number.MAX_SAFE_INTEGER,
    roles,
    ...(shotList.length > 0 ? { shotList } : {}),
    ...(ctx.brand ? { brand: ctx.brand } : {}),
    summary: { v: 1, app: 'Quenwick', version: ctx.version || 'unknown', generated: ctx.now.toISOString(), days: summaryDays },
  };
  return { input, previews };
}
