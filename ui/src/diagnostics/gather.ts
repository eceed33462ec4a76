// The diagnostics file's facts, gathered from the window's state, and the back
// end calls that saving needs. Features that know more (the tagging source's
// model, why tagging stopped, failed previews) report it in diagnosticsExtras.

import { signal } from '@preact/signals';
import { defaultWorkDir, revealInFinder, writeTextFile } from '../bridge/commands';
import { appVersion } from '../core/windows';
import { activeFiles, inFile, jobName, jobPins } from '../core/job';
import { exiftool, job, jobFilePath, keyStatus, step } from '../core/state';
import { logEntries } from '../core/log';
import type { DiagnosticsBackend, DiagnosticsFacts } from './diagnostics';

export const diagnosticsExtras = signal<{ model: string; taggingStopped: string | null; previewFailures: number }>({
  model: 'not set',
  taggingStopped: null,
  previewFailures: 0,
});

export function gatherDiagnostics(): DiagnosticsFacts {
  const j = job.value;
  const files = activeFiles(j);
  const tool = exiftool.value;
  const extras = diagnosticsExtras.value;
  return {
    exiftool: tool.state === 'ok' ? { version: tool.version } : tool.state === 'failed' ? { error: tool.error } : null,
    userAgent: navigator.userAgent,
    keySaved: keyStatus.value.saved,
    model: extras.model,
    jobFilePath: jobFilePath.value,
    jobName: j.folders.length > 0 ? jobName(j) : j.reference.trim() || 'Job',
    folders: j.folders,
    previewsFolder: j.previewsFolder,
    exportsFolder: j.exportsFolder,
    step: step.value,
    stepsDone: j.stepsDone,
    cameras: j.cameras.map((c) => {
      const own = files.filter((f) => f.camera === c.id);
      return {
        label: c.label,
        files: own.length,
        withGps: own.filter(inFile).length,
        offsetSeconds: c.clockOffsetSeconds,
        clockMode: c.clockMode,
      };
    }),
    tracks: j.tracks,
    pins: jobPins(j).length,
    previews: files.filter((f) => f.preview !== '').length,
    previewFailures: extras.previewFailures,
    tagged: files.filter((f) => f.tag && !f.tag.error).length,
    approved: files.filter((f) => f.tag && !f.tag.error && f.tag.approved).length,
    written: files.filter((f) => f.tag?.written).length,
    failed: files.filter((f) => f.tag?.error).length,
    taggingStopped: extras.taggingStopped,
    failures: j.failures,
    log: logEntries.value,
  };
}

export const diagnosticsBackend: DiagnosticsBackend = {
  appVersion: async () => (await appVersion()) ?? 'unknown',
  defaultWorkDir: (name) => defaultWorkDir(name),
  writeTextFile: async (path, contents) => void (await writeTextFile(path, contents)),
  revealInFileManager: async (path) => void (await revealInFinder(path)),
};

/** The maker's support address, a setting of the build. */
export const SUPPORT_ADDRESS: string =
  (import.meta.env.VITE_QUENWICK_SUPPORT_ADDRESS as string | undefined) || 'support@quenwick.app';
