// The AI keywords step's work: the settings and engine it runs with, the tagging run over
// the job's previews, the step's edits with undo, the instructions, speech in clips, and the
// log of what left this computer. Records go through the job's one keyword store.

import { computed, signal } from '@preact/signals';
import { dialog, errorText } from '../bridge';
import * as commands from '../bridge/commands';
import { positionProtection } from '../core/handoff';
import { activeFiles, baseName, jobName, type Job, type JobFile } from '../core/job';
import { addLog } from '../core/log';
import { job, keyStatus, runTask, showToast, updateJob } from '../core/state';
import { counted } from '../core/text';
import { keywordStore } from '../jobs/keywordStore';
import { appFiles, readQuietly, writeQuietly } from '../settings/appFiles';
import { geminiTier, saveTier } from '../settings/geminiTier';
import { isObject } from '../settings/json';
import { tierAfterFailure, tierGate, DEFAULT_MODEL } from '../keys/gemini';
import { failedRecord, recordAfter, tagSummary, type Tagged } from './merge';
import { fullPrompt, GENERAL_PRESET, NATURE_PRESET, outgoing, promptVersion, reusedKeywords, type PreviewFacts } from './request';
import { History, isStopText, runWorkers, stopBanner } from './run';
import { GEMINI_ENDPOINT, sentLogText, sentRecords, tokensOf, type SentRecord } from './sentLog';
import {
  defaultKeywordSettings,
  effectiveSource,
  KEYWORDS_FILE,
  keywordSettingsText,
  parseKeywordSettings,
  sourceReady,
  usesGemini,
  usesLabels,
  type KeywordSettings,
} from './sources';
import { preferredTerms, vocabularyOf, type Vocabulary } from './vocabulary';

export const settings = signal<KeywordSettings>(defaultKeywordSettings());
/** What `vision_version` answered at start; undefined until it has. */
export const engine = signal<string | null | undefined>(undefined);
/** The stopped batch's text, kept as the step's banner until a later run ends without one. */
export const banner = signal<string | null>(null);
/** The files a stopped batch didn't tag, which "Tag remaining previews" takes next. */
export const remaining = signal<string[]>([]);
export const vocabulary = signal<Vocabulary | null>(null);
export const history = new History<Record<string, unknown>>();
/** Bumped after each change of the history, so the step's buttons follow it. */
export const historyTick = signal(0);

export const effective = computed(() => effectiveSource(settings.value.source, keyStatus.value.saved, engine.value ?? null));
/** The instructions sent: the job's text, else the preset its origin names. */
export const instructions = computed(() => {
  const s = keywordStore.value;
  if (s.prompt.trim() !== '' || s.promptFrom === 'edited') return s.prompt;
  return s.promptFrom === 'nature' ? NATURE_PRESET : GENERAL_PRESET;
});
export const ready = computed(() => sourceReady(effective.value, keyStatus.value.saved, instructions.value, engine.value ?? null));

export async function loadSettings(): Promise<void> {
  settings.value = parseKeywordSettings(await readQuietly(appFiles, KEYWORDS_FILE));
}

export function setSettings(change: Partial<KeywordSettings>): void {
  settings.value = { ...settings.value, ...change };
  void writeQuietly(appFiles, KEYWORDS_FILE, keywordSettingsText(settings.value));
}

export async function askEngine(): Promise<void> {
  engine.value = await commands.visionVersion().catch(() => null);
}

/** The job's client's vocabulary from "clients.json"; none when the file or preset has none. */
export async function loadVocabulary(client: string): Promise<void> {
  const text = await readQuietly(appFiles, 'clients.json');
  let presets: unknown = [];
  try {
    presets = text ? JSON.parse(text) : [];
  } catch {
    presets = [];
  }
  const preset = Array.isArray(presets) ? presets.find((p) => isObject(p) && p.name === client) : undefined;
  vocabulary.value = client ? vocabularyOf(preset) : null;
}

// ---- The job's own values ----

const model = (j: Job) => j.geminiModel.trim() || DEFAULT_MODEL;
const confidential = (j: Job) => j.kept.confidential === true;
const maxPx = (j: Job) => (typeof j.kept.maxPx === 'number' ? j.kept.maxPx : 2048);

export const sentLog = computed(() => sentRecords(job.value.kept.sentLog));

function logSent(rec: Omit<SentRecord, 'at' | 'tier' | 'confidential' | 'endpoint'>): void {
  const full: SentRecord = { ...rec, at: new Date().toISOString(), tier: geminiTier.value.tier, confidential: confidential(job.value), endpoint: GEMINI_ENDPOINT };
  updateJob((j) => ({ ...j, kept: { ...j.kept, sentLog: [...(Array.isArray(j.kept.sentLog) ? j.kept.sentLog : []), full] } }));
}

/** A failure's text naming the free tier marks the stored tier. */
function noteFailure(text: string): void {
  const next = tierAfterFailure(text, geminiTier.value, new Date().toISOString());
  if (next) void saveTier(next);
}

let warned = false;
/** The tier gate before anything goes to Gemini: a refusal is thrown, a warning logged and shown once. */
export function passGate(): void {
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const g = tierGate(geminiTier.value.tier, zone, confidential(job.value));
  if (g.kind === 'refuse') throw new Error(g.text);
  if (g.kind === 'warn' && !warned) {
    warned = true;
    addLog(g.text, 'warn');
    showToast(g.text);
  }
}

// ---- Records ----

export function recordOf(f: JobFile): Tagged | null {
  const stored = keywordStore.value.tags[f.path];
  const shots = isObject(stored) && Array.isArray(stored.shots) ? (stored.shots as Tagged['shots']) : undefined;
  return f.tag ? { ...f.tag, ...(shots ? { shots } : {}) } : null;
}

/** Puts records on the job's files and into the keyword store (what other steps keep in a record stays). */
export function setRecords(changes: ReadonlyMap<string, Tagged | null>): void {
  const tags = { ...keywordStore.value.tags };
  for (const [path, r] of changes) {
    if (r === null) delete tags[path];
    else {
      const cur = isObject(tags[path]) ? tags[path] : {};
      const next: Record<string, unknown> = { ...cur, ...r };
      if (!r.shots) delete next.shots;
      tags[path] = next;
    }
  }
  keywordStore.value = { ...keywordStore.value, tags };
  updateJob((j) => ({
    ...j,
    files: j.files.map((f) => {
      if (!changes.has(f.path)) return f;
      const r = changes.get(f.path)!;
      if (!r) return { ...f, tag: null };
      const { shots: _shots, ...tag } = r;
      return { ...f, tag };
    }),
  }));
}

/** The records as they are go onto the undo stack, before a change that Undo takes back whole. */
export function checkpoint(): void {
  history.push(keywordStore.value.tags);
  historyTick.value++;
}

/** An edit of the step: the records before it go onto the undo stack. */
export function edit(changes: ReadonlyMap<string, Tagged | null>): void {
  checkpoint();
  setRecords(changes);
}

function restoreTags(tags: Record<string, unknown>): void {
  const changes = new Map<string, Tagged | null>();
  for (const f of job.value.files) {
    const t = tags[f.path];
    changes.set(f.path, isObject(t) && Array.isArray(t.keywords) ? (t as unknown as Tagged) : null);
  }
  setRecords(changes);
  keywordStore.value = { ...keywordStore.value, tags };
}

export function undo(): void {
  const prev = history.undo(keywordStore.value.tags);
  if (!prev) return;
  restoreTags(prev);
  historyTick.value++;
  showToast('Undone');
}

export function redo(): void {
  const next = history.redo(keywordStore.value.tags);
  if (!next) return;
  restoreTags(next);
  historyTick.value++;
  showToast('Redone');
}

export function setRating(f: JobFile, rating: number): void {
  const r = recordOf(f);
  if (r) edit(new Map([[f.path, { ...r, rating: r.rating === rating ? 0 : rating }]]));
}

export function setApproved(files: readonly JobFile[], approved: boolean): void {
  const changes = new Map<string, Tagged>();
  for (const f of files) {
    const r = recordOf(f);
    if (r && !r.error && r.approved !== approved) changes.set(f.path, { ...r, approved });
  }
  if (changes.size > 0) edit(changes);
}

export function setKeywords(f: JobFile, keywords: string[]): void {
  const r = recordOf(f);
  if (r) edit(new Map([[f.path, { ...r, keywords, approved: false }]]));
}

// ---- The tagging run ----

function previewFacts(f: JobFile): PreviewFacts {
  const p = keywordStore.value.previews[f.path];
  const o = isObject(p) ? p : {};
  const frames = Array.isArray(o.frames) ? o.frames.filter((x): x is string => typeof x === 'string') : [];
  return {
    preview: f.preview,
    frames,
    durationSec: typeof o.duration === 'number' ? o.duration : typeof o.durationSec === 'number' ? o.durationSec : null,
    soundOnly: o.soundOnly === true,
  };
}

/** The files a run takes: with a preview, not sound-only, and untagged or failed (every one when retagging). */
export function toTag(j: Job, all: boolean): JobFile[] {
  return activeFiles(j).filter((f) => f.preview && !previewFacts(f).soundOnly && (all || !f.tag || f.tag.error !== ''));
}

function pickRating(j: Job, f: JobFile): number | null {
  const picks = j.kept.picks;
  const v = isObject(picks) ? picks[f.path] : undefined;
  return typeof v === 'number' ? v : null;
}

/** One file: on-device labels, then Gemini; answers a stop text, or null. */
async function tagFile(f: JobFile, prompt: string, gemini: boolean, labels: boolean): Promise<string | null> {
  const j = job.value;
  const facts = previewFacts(f);
  const out = outgoing(f, facts, confidential(j), positionProtection.value);
  let local: string[] = [];
  let failure = '';
  if (labels) {
    const words = [...preferredTerms(vocabulary.value), ...reusedOf(j).slice(0, 80)];
    try {
      const [r] = await commands.visionClassify([{ path: f.path, images: out.previews }], settings.value.min, words);
      if (r?.error) failure = r.error;
      else local = (r?.labels ?? []).map((l) => l.label);
    } catch (e) {
      failure = errorText(e);
    }
    if (failure && !gemini) return fail(f, failure);
  }
  let result: commands.TagAnswer | null = null;
  if (gemini) {
    const version = promptVersion(prompt);
    const base = {
      kind: 'tag' as const,
      file: f.name || baseName(f.path),
      model: model(j),
      images: out.previews.length,
      maxPx: maxPx(j),
      position: out.position,
      placeSent: out.place !== null,
      timeSent: out.captured !== null,
      speechSent: out.speech !== null,
      promptVersion: version,
    };
    try {
      const { position: _p, ...request } = out;
      result = await commands.tagImage({ ...request, model: model(j), prompt });
      const tokens = tokensOf(result.usage);
      logSent({ ...base, ...(tokens ? { tokens } : {}), result: tagSummary(result), ok: true });
    } catch (e) {
      const text = errorText(e);
      logSent({ ...base, result: text, ok: false });
      noteFailure(text);
      if (isStopText(text)) return text;
      return fail(f, text);
    }
  }
  const cur = job.value.files.find((x) => x.path === f.path) ?? f;
  setRecords(new Map([[f.path, recordAfter(recordOf(cur), result, local, vocabulary.value, out.frameTimes !== null, pickRating(j, f))]]));
  return null;
}

function fail(f: JobFile, error: string): null {
  const cur = job.value.files.find((x) => x.path === f.path) ?? f;
  setRecords(new Map([[f.path, failedRecord(recordOf(cur), error, pickRating(job.value, f))]]));
  addLog(`${f.name || baseName(f.path)}: ${error}`, 'warn');
  return null;
}

function reusedOf(j: Job): string[] {
  return reusedKeywords(activeFiles(j).filter((f) => f.tag?.approved && !f.tag.error).map((f) => f.tag!.keywords));
}

/**
 * "Find keywords" (the untagged and failed previews), "Retag everything" (all, after the
 * caller's question) or "Tag remaining previews" (what a stopped batch left, and the untagged).
 */
export async function tagRun(all: boolean | 'remaining'): Promise<string> {
  return (await runTagging(all)).text;
}

/** The run, with how many files failed (the fast track's stage counts as failed then). */
export async function runTagging(all: boolean | 'remaining'): Promise<{ text: string; failed: number }> {
  const e = effective.value;
  const gemini = usesGemini(e);
  const labels = usesLabels(e);
  if (gemini) passGate();
  const j = job.value;
  const left = new Set(all === 'remaining' ? remaining.value : []);
  const files = all === 'remaining' ? toTag(j, true).filter((f) => left.has(f.path) || !f.tag || f.tag.error !== '') : toTag(j, all);
  if (files.length === 0) return { text: 'Every preview has its keywords.', failed: 0 };
  if (all === true) checkpoint();
  const prompt = fullPrompt(instructions.value, reusedOf(j), vocabulary.value);
  const label = gemini ? 'Asking Gemini for keywords' : 'Finding keywords on this computer';
  let end;
  const finished = new Set<string>();
  try {
    end = await runTask(label, (report, stopped) => {
      let done = 0;
      report({ done, total: files.length });
      return runWorkers(
        files,
        async (f) => {
          const s = await tagFile(f, prompt, gemini, labels);
          if (s === null) {
            finished.add(f.path);
            report({ done: ++done, total: files.length });
          }
          return s;
        },
        stopped,
      );
    });
  } catch (err) {
    throw new Error(`Tagging stopped: ${errorText(err)}`);
  }
  if (end.stop) {
    remaining.value = files.filter((f) => !finished.has(f.path)).map((f) => f.path);
    banner.value = stopBanner(end);
    throw new Error(banner.value);
  }
  banner.value = null;
  remaining.value = [];
  const failed = files.filter((f) => job.value.files.find((x) => x.path === f.path)?.tag?.error).length;
  const tagged = `Keywords for ${counted(end.done - failed, 'preview', 'previews')}.`;
  return { text: failed > 0 ? `${tagged} ${counted(failed, 'file', 'files')} failed; the log says why.` : tagged, failed };
}

// ---- Instructions ----

export function setInstructions(prompt: string, promptFrom: 'general' | 'nature' | 'brief' | 'edited'): void {
  keywordStore.value = { ...keywordStore.value, prompt, promptFrom };
}

export function setBrief(brief: string): void {
  keywordStore.value = { ...keywordStore.value, brief };
}

/** Replacing hand-edited instructions asks first; answers whether to go on. */
export async function mayReplace(): Promise<boolean> {
  if (keywordStore.value.promptFrom !== 'edited') return true;
  return dialog.confirm('Replace the instructions you edited by hand?', { title: 'Replace instructions', okLabel: 'Replace' });
}

export async function choosePreset(which: 'general' | 'nature'): Promise<void> {
  if (!(await mayReplace())) return;
  setInstructions(which === 'general' ? GENERAL_PRESET : NATURE_PRESET, which);
}

/** Gemini writes the instructions from the shoot description; a failure keeps the old ones. */
export async function writeFromBrief(): Promise<string> {
  const brief = keywordStore.value.brief.trim();
  passGate();
  const j = job.value;
  const base = {
    kind: 'prompt' as const,
    model: model(j),
    position: 'none' as const,
    placeSent: false,
    timeSent: false,
    speechSent: false,
    promptVersion: promptVersion(brief),
  };
  try {
    const text = await commands.writePrompt(brief, model(j));
    logSent({ ...base, result: `instructions ${text.length} chars`, ok: true });
    setInstructions(text, 'brief');
    return 'Tagging instructions written from the shoot description.';
  } catch (e) {
    const text = errorText(e);
    logSent({ ...base, result: text, ok: false });
    noteFailure(text);
    throw new Error(text);
  }
}

// ---- Speech in clips ----

/** Clips of the job with sound and no transcript yet. */
export function clipsToTranscribe(j: Job): JobFile[] {
  return activeFiles(j).filter((f) => f.kind === 'clip' && f.hasSound && !f.transcript);
}

export function clipMinutes(durations: readonly number[]): number {
  return Math.round(durations.reduce((s, d) => s + Math.min(Math.max(d, 0), 2700), 0) / 60);
}

export function transcribeQuestion(n: number, minutes: number): string {
  return `Send the sound of ${counted(n, 'clip', 'clips')} (about ${minutes} minutes) to Gemini to write out what's said? Each clip is one request; only the first 45 minutes of a clip are sent.`;
}

export const CONFIDENTIAL_SPEECH =
  "This is a confidential job: clip sound isn't sent to Gemini. Switch the job's confidentiality off in Keywords & captions if transcripts are wanted.";

/** Transcribes the job's clips with sound, one at a time. */
export async function transcribeClips(): Promise<string> {
  const j = job.value;
  if (confidential(j)) {
    addLog(CONFIDENTIAL_SPEECH, 'warn');
    return CONFIDENTIAL_SPEECH;
  }
  passGate();
  const clips = clipsToTranscribe(j);
  if (clips.length === 0) return '';
  const duration = (f: JobFile) => previewFacts(f).durationSec ?? 0;
  const ok = await dialog.confirm(transcribeQuestion(clips.length, clipMinutes(clips.map(duration))), { title: 'Transcribe speech', okLabel: 'Transcribe' });
  if (!ok) return '';
  const brief = keywordStore.value.brief.trim();
  let done = 0;
  await runTask('Transcribing speech', async (report, stopped) => {
    report({ done, total: clips.length });
    for (const f of clips) {
      if (stopped()) break;
      const base = {
        kind: 'transcribe' as const,
        file: f.name || baseName(f.path),
        model: model(j),
        audioMin: Math.round(Math.min(duration(f), 2700) / 60),
        position: 'none' as const,
        placeSent: false,
        timeSent: false,
        speechSent: true,
        promptVersion: promptVersion(brief),
      };
      try {
        const t = await commands.transcribeClip(f.path, model(j), brief || null);
        const tokens = tokensOf(t.usage);
        logSent({ ...base, ...(tokens ? { tokens } : {}), result: `transcript ${t.transcript.length} chars, summary ${t.summary.length} chars`, ok: true });
        keepTranscript(f, t.transcript, t.summary);
        report({ done: ++done, total: clips.length });
      } catch (e) {
        const text = errorText(e);
        logSent({ ...base, result: text, ok: false });
        addLog(`${base.file}: ${text}`, 'warn');
        noteFailure(text);
        if (isStopText(text)) break;
      }
    }
  });
  return `${counted(done, 'clip', 'clips')} written out.`;
}

function keepTranscript(f: JobFile, transcript: string, summary: string): void {
  const soundOnly = previewFacts(f).soundOnly;
  keywordStore.value = { ...keywordStore.value, transcripts: { ...keywordStore.value.transcripts, [f.path]: { transcript, summary } } };
  updateJob((j) => ({ ...j, files: j.files.map((x) => (x.path === f.path ? { ...x, transcript, speechSummary: summary } : x)) }));
  const r = recordOf(f);
  if (soundOnly && summary && !r?.caption) {
    setRecords(new Map([[f.path, { ...(r ?? { keywords: [], headline: '', rating: null, error: '' }), caption: summary, approved: false, written: false }]]));
  }
}

// ---- The sent log ----

/** "Save the log…": JSON for a name ending in .json, else CSV. */
export async function saveSentLog(): Promise<string | null> {
  const j = job.value;
  const path = await dialog.save({
    title: 'Save the log of what left this computer',
    defaultPath: `${jobName(j)} sent log.csv`,
    filters: [
      { name: 'CSV', extensions: ['csv'] },
      { name: 'JSON', extensions: ['json'] },
    ],
  });
  if (!path) return null;
  try {
    await commands.writeTextFile(path, sentLogText(path, jobName(j), sentLog.value));
    return `Saved the log of what left this computer: ${baseName(path)}.`;
  } catch (e) {
    throw new Error(`Couldn't save the log: ${errorText(e)}`);
  }
}
