// The diagnostics file: a plain-text account of the job, the tools and the
// activity log, saved beside the job file for whoever is helping. No line of
// it is ever built from an API key or token: the key appears only as "saved"
// or "not saved".

import { baseName, folderOf } from '../core/job';
import { stepInfo } from '../core/steps';
import { errorText } from '../bridge';
import { addLog, logText, type LogEntry } from '../core/log';

export interface DiagnosticsCamera {
  label: string;
  /** Photos and clips of the camera group. */
  files: number;
  withGps: number;
  /** Seconds the camera's clock runs ahead; null while not set. */
  offsetSeconds: number | null;
  clockMode: string | null;
}

export interface DiagnosticsFacts {
  /** ExifTool's version, its error text, or null while it has not answered. */
  exiftool: { version: string } | { error: string } | null;
  userAgent: string;
  keySaved: boolean;
  model: string;
  /** The job file's path; "" while it is not known. */
  jobFilePath: string;
  jobName: string;
  folders: readonly string[];
  previewsFolder: string;
  exportsFolder: string;
  step: number;
  stepsDone: readonly number[];
  cameras: readonly DiagnosticsCamera[];
  tracks: readonly { name: string; kind: string; points: number }[];
  pins: number;
  previews: number;
  previewFailures: number;
  tagged: number;
  approved: number;
  written: number;
  failed: number;
  /** Why tagging was stopped, when it was. */
  taggingStopped: string | null;
  /** Step number to that step's failures. */
  failures: Readonly<Record<number, readonly { path: string; message: string }[]>>;
  log: readonly LogEntry[];
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** A clock offset as "+1h 05m 09s" (a minus sign for a clock behind), or "not set". */
export function offsetText(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds)) return 'not set';
  const sign = seconds < 0 ? '−' : '+';
  const s = Math.round(Math.abs(seconds));
  return `${sign}${Math.floor(s / 3600)}h ${pad2(Math.floor((s % 3600) / 60))}m ${pad2(s % 60)}s`;
}

/** "quenwick-diagnostics-YYYY-MM-DD-hhmm.txt" from the local time. */
export function diagnosticsFileName(d: Date): string {
  return `quenwick-diagnostics-${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}-${pad2(d.getHours())}${pad2(d.getMinutes())}.txt`;
}

export function diagnosticsLines(f: DiagnosticsFacts, version: string, now: Date): string[] {
  const exiftool = f.exiftool === null ? 'not started' : 'version' in f.exiftool ? f.exiftool.version : f.exiftool.error;
  const longTitle = (step: number) => stepInfo(step).longTitle;
  const done = [...f.stepsDone].sort((a, b) => a - b).map(longTitle);
  const lines = [
    `Quenwick diagnostics, ${now.toString()}`,
    '',
    `Quenwick ${version}; ExifTool ${exiftool}`,
    `System: ${f.userAgent}`,
    `Gemini key: ${f.keySaved ? 'saved' : 'not saved'}; model ${f.model}`,
    '',
    `Job file: ${f.jobFilePath || 'none'}`,
    `Folders: ${f.folders.length > 0 ? f.folders.join(' | ') : 'none'}`,
    `Previews: ${f.previewsFolder || 'not set'}; exports: ${f.exportsFolder || 'not set'}`,
    `Step: ${longTitle(f.step)}; done: ${done.length > 0 ? done.join(', ') : 'none'}`,
    '',
    'Cameras:',
    ...f.cameras.map(
      (c) => `  ${c.label}: ${c.files}; ${c.withGps} with GPS; offset ${offsetText(c.offsetSeconds)}; clock ${c.clockMode ?? 'not set'}`,
    ),
    '',
    `Tracks: ${f.tracks.length > 0 ? f.tracks.map((t) => `${baseName(t.name)} (${t.kind}, ${t.points} points)`).join('; ') : 'none'}`,
    `Pins: ${f.pins}; previews: ${f.previews}; preview failures: ${f.previewFailures}`,
    `Tagged: ${f.tagged}; approved ${f.approved}; written ${f.written}; failed ${f.failed}`,
  ];
  if (f.taggingStopped) lines.push(`Tagging stopped: ${f.taggingStopped}`);
  const failing = Object.keys(f.failures)
    .map(Number)
    .filter((step) => (f.failures[step]?.length ?? 0) > 0)
    .sort((a, b) => a - b);
  for (const step of failing) {
    lines.push('', `Failures in "${longTitle(step)}":`);
    for (const p of f.failures[step]!) lines.push(`  ${p.path}: ${p.message}`);
  }
  lines.push('', 'Activity log:', ...logText(f.log));
  return lines;
}

/** What saving needs of the back end. */
export interface DiagnosticsBackend {
  appVersion(): Promise<string>;
  defaultWorkDir(job: string): Promise<string>;
  writeTextFile(path: string, contents: string): Promise<void>;
  revealInFileManager(path: string): Promise<void>;
}

/** The folder of the job file when its path is known, else the default work folder of the job's name. */
export async function diagnosticsFolder(f: Pick<DiagnosticsFacts, 'jobFilePath' | 'jobName'>, backend: DiagnosticsBackend): Promise<string> {
  if (f.jobFilePath) {
    const folder = folderOf(f.jobFilePath);
    if (folder) return folder;
  }
  try {
    return await backend.defaultWorkDir(f.jobName || 'Job');
  } catch {
    return '';
  }
}

/** "Save diagnostics": writes the file and shows it; every outcome goes to the activity log. Answers the path, or null. */
export async function saveDiagnostics(f: DiagnosticsFacts, backend: DiagnosticsBackend, now = new Date()): Promise<string | null> {
  let version = 'unknown';
  try {
    version = (await backend.appVersion()) || 'unknown';
  } catch {
    // Stays "unknown".
  }
  const folder = await diagnosticsFolder(f, backend);
  if (!folder) {
    addLog("Add a folder first, so there's somewhere to save the diagnostics.", 'warn');
    return null;
  }
  const path = `${folder.replace(/\/+$/, '')}/${diagnosticsFileName(now)}`;
  const contents = diagnosticsLines(f, version, now).join('\n') + '\n';
  try {
    await backend.writeTextFile(path, contents);
  } catch (e) {
    addLog(`Couldn't save the diagnostics: ${errorText(e)}`, 'error');
    return null;
  }
  addLog(`Diagnostics saved to ${path}. Send that file to whoever is helping; it holds no keys.`);
  backend.revealInFileManager(path).catch(() => undefined);
  return path;
}
