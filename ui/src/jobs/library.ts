// The open job as the library holds it, and the Find screen's rules: the
// search sent 250 ms after the last change, replies to older searches dropped,
// hits grouped by job.

import { activeFiles, baseName, jobName, type Job, type JobFile } from '../core/job';
import { cameraLabelOf } from './cameraLabel';

export interface LibraryFile {
  path: string;
  fileName: string;
  kind: 'still' | 'clip';
  day: string;
  place: string;
  estate: string;
  town: string;
  country: string;
  lat: number | null;
  lon: number | null;
  camera: string;
  stars: number;
  keywords: string[];
  caption: string;
  headline: string;
  summary: string;
  transcript: string;
  preview: string;
}

export interface LibraryJob {
  jobFile: string;
  name: string;
  client: string;
  files: LibraryFile[];
}

/** The file's capture time in UTC (milliseconds), from its camera's clock or its own time zone; null when unknown. */
export function utcCapture(f: JobFile, job: Pick<Job, 'cameras'>): number | null {
  const m = /^(\d{4}):(\d\d):(\d\d) (\d\d):(\d\d):(\d\d)/.exec(f.captured);
  if (!m) return null;
  const local = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]), Number(m[6]));
  const clock = job.cameras.find((c) => c.id === f.camera)?.clockOffsetSeconds;
  if (typeof clock === 'number') return local + clock * 1000;  // added to the camera's times to reach UTC
  if (f.tzOffsetMinutes !== null) return local - f.tzOffsetMinutes * 60_000;
  return null;
}

const stem = (name: string) => name.replace(/\.[^.]*$/, '').toLowerCase();

/**
 * The file's stars for the library: its rating (else its picked stars), and at
 * least 4 when a "good" entry of the companion app's shot log falls within its
 * time (20 s either side of a photo, 5 s of a clip) or the clip is a circled take.
 */
export function libraryStars(f: JobFile, job: Job): number {
  const tag = f.tag && !f.tag.error ? f.tag : null;
  const picks = job.kept.picks as Record<string, unknown> | undefined;
  const picked = typeof picks?.[f.path] === 'number' ? (picks[f.path] as number) : 0;
  const own = tag?.rating ?? picked;
  const at = utcCapture(f, job);
  const margin = f.kind === 'clip' ? 5_000 : 20_000;
  const logs = Array.isArray(job.kept.fieldLogs) ? (job.kept.fieldLogs as { t?: unknown; kind?: unknown }[]) : [];
  const good = at !== null && logs.some((l) => l?.kind === 'good' && typeof l.t === 'number' && Math.abs(l.t - at) <= margin);
  const takes = Array.isArray(job.kept.fieldTakes) ? (job.kept.fieldTakes as { name?: unknown; circled?: unknown }[]) : [];
  const circled = f.kind === 'clip' && takes.some((k) => k?.circled === true && typeof k.name === 'string' && k.name !== '' && stem(k.name) === stem(f.name));
  return good || circled ? Math.max(own, 4) : own;
}

/**
 * The file as the library holds it. Its place, estate, town and country are the place the job
 * laid on it (its place group, the named place at its position); its position is its own, else
 * its pin's, else for a clip the tracks' (a still's place on the tracks counts once saved).
 */
function libraryFile(f: JobFile, job: Job): LibraryFile {
  const tag = f.tag && !f.tag.error ? f.tag : null;
  const estate = f.place?.named ?? '';
  const at = f.position && (f.position.source !== 'track' || f.kind === 'clip') ? f.position : null;
  return {
    path: f.path,
    fileName: f.name,
    kind: f.kind,
    day: f.captured ? f.captured.slice(0, 10).replaceAll(':', '-') : '',
    place: f.position?.pinName || (f.place ? f.place.location || estate : ''),
    estate,
    town: f.place?.city ?? '',
    country: f.place?.country ?? '',
    lat: at?.lat ?? null,
    lon: at?.lon ?? null,
    camera: cameraLabelOf(job, f.camera),
    stars: libraryStars(f, job),
    keywords: tag?.keywords ?? [],
    caption: tag?.caption ?? '',
    headline: tag?.headline ?? '',
    summary: f.speechSummary,
    transcript: f.transcript,
    preview: f.preview,
  };
}

/** The job to index, or null when there is nothing to send (no job file path or no files). */
export function libraryJob(job: Job, jobFile: string): LibraryJob | null {
  const files = [...activeFiles(job)].sort((a, b) => (a.captured === b.captured ? (a.path < b.path ? -1 : 1) : a.captured < b.captured ? -1 : 1));
  if (!jobFile || files.length === 0) return null;
  return { jobFile, name: jobName(job), client: job.client, files: files.map((f) => libraryFile(f, job)) };
}

export interface Hit {
  jobFile: string;
  job: string;
  client: string;
  path: string;
  fileName: string;
  volume: string;
  kind: string;
  day: string;
  place: string;
  camera: string;
  stars: number;
  keywords: string[];
  caption: string;
  preview: string;
}

/** A hit's keywords: the library answers them joined with ", " as it stores them; a list is taken as it is. */
function keywordList(v: unknown): string[] {
  if (typeof v === 'string') return v.split(', ').map((k) => k.trim()).filter((k) => k !== '');
  return Array.isArray(v) ? v.filter((k): k is string => typeof k === 'string') : [];
}

export function hitsOf(reply: unknown): Hit[] {
  if (!Array.isArray(reply)) return [];
  const s = (v: unknown) => (typeof v === 'string' ? v : '');
  return reply
    .filter((h): h is Record<string, unknown> => typeof h === 'object' && h !== null && typeof (h as { path?: unknown }).path === 'string')
    .map((h) => ({
      jobFile: s(h.jobFile),
      job: s(h.job),
      client: s(h.client),
      path: s(h.path),
      fileName: s(h.fileName),
      volume: s(h.volume),
      kind: s(h.kind),
      day: s(h.day),
      place: s(h.place),
      camera: s(h.camera),
      stars: typeof h.stars === 'number' ? h.stars : 0,
      keywords: keywordList(h.keywords),
      caption: s(h.caption),
      preview: s(h.preview),
    }));
}

export interface HitGroup {
  jobFile: string;
  name: string;
  client: string;
  hits: Hit[];
}

/** Groups in the order of their first hit, hits in reply order. */
export function groupHits(hits: readonly Hit[]): HitGroup[] {
  const groups = new Map<string, HitGroup>();
  for (const h of hits) {
    let g = groups.get(h.jobFile);
    if (!g) groups.set(h.jobFile, (g = { jobFile: h.jobFile, name: h.job, client: h.client, hits: [] }));
    g.hits.push(h);
  }
  return [...groups.values()];
}

/** A group's heading: name, " · client" and the file count. */
export function groupHeading(g: HitGroup): string {
  const n = g.hits.length;
  return `${g.name}${g.client ? ` · ${g.client}` : ''} · ${n} ${n === 1 ? 'file' : 'files'}`;
}

/** "{file name} is in {folder of the job file}." */
export function openedNote(hit: Hit): string {
  const dir = hit.jobFile.slice(0, Math.max(0, hit.jobFile.lastIndexOf('/')));
  return `${hit.fileName} is in ${baseName(dir)}.`;
}

export const SEARCH_DELAY_MS = 250;
export const SEARCH_LIMIT = 600;

/**
 * Runs the search 250 ms after the last change; a reply that arrives after a
 * newer change is dropped, so the list always answers what the fields say.
 */
export function searcher<Q, R>(
  send: (q: Q) => Promise<R>,
  show: (r: R) => void,
  fail: (e: unknown) => void,
  delayMs = SEARCH_DELAY_MS,
): { change: (q: Q) => void; stop: () => void } {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let generation = 0;
  return {
    change(q) {
      const mine = ++generation;
      clearTimeout(timer);
      timer = setTimeout(() => {
        send(q).then(
          (r) => mine === generation && show(r),
          (e: unknown) => mine === generation && fail(e),
        );
      }, delayMs);
    },
    stop() {
      generation++;
      clearTimeout(timer);
    },
  };
}

/** The empty reply's note: it says when the library has no job at all. */
export function nothingFound(libraryEmpty: boolean): string {
  return libraryEmpty
    ? 'Nothing found: no jobs in the library yet. Jobs are added as they save, or rebuild from recent jobs below.'
    : 'Nothing found.';
}

const CLIP_ENDINGS = ['mp4', 'mov', 'mxf', 'r3d', 'nev', 'braw', 'crm', 'wav', 'bwf'];

function obj(v: unknown): Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

/**
 * A recent job as the library holds it, from its job file and keyword store
 * alone (its folders may be on a drive that isn't connected): the paths the
 * store and the place list know, with what they say. Null when the file isn't a job.
 */
export function rebuiltJob(doc: unknown, store: unknown, jobFile: string, listedName: string): LibraryJob | null {
  const d = obj(doc);
  if (!Array.isArray(d.folders)) return null;
  const s = obj(store);
  const tags = obj(s.tags);
  const transcripts = obj(s.transcripts);
  const previews = obj(s.previews);
  const photoPlace = obj(d.photoPlace);
  const groups = obj(d.placeGroups);
  const paths = [...new Set([...Object.keys(tags), ...Object.keys(photoPlace), ...Object.keys(transcripts)])];
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  const files = paths.map((path): LibraryFile => {
    const tag = obj(tags[path]);
    const ok = Object.keys(tag).length > 0 && !tag.error;
    const group = obj(groups[text(photoPlace[path])]);
    const tr = obj(transcripts[path]);
    const ending = /\.([^./]+)$/.exec(path)?.[1]?.toLowerCase() ?? '';
    return {
      path,
      fileName: baseName(path),
      kind: CLIP_ENDINGS.includes(ending) ? 'clip' : 'still',
      day: '',
      place: text(group.location),
      estate: '',
      town: text(group.city),
      country: text(group.country),
      lat: null,
      lon: null,
      camera: '',
      stars: ok && typeof tag.rating === 'number' ? tag.rating : 0,
      keywords: ok && Array.isArray(tag.keywords) ? tag.keywords.filter((k): k is string => typeof k === 'string') : [],
      caption: ok ? text(tag.caption) : '',
      headline: ok ? text(tag.headline) : '',
      summary: text(tr.summary),
      transcript: text(tr.transcript ?? tr.text),
      preview: text(obj(previews[path]).path ?? previews[path]),
    };
  });
  return { jobFile, name: text(d.job) || listedName, client: text(d.client), files };
}
