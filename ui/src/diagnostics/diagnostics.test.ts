import { beforeEach, describe, expect, it } from 'vitest';
import { logEntries } from '../core/log';
import { diagnosticsFileName, diagnosticsLines, offsetText, saveDiagnostics, type DiagnosticsBackend, type DiagnosticsFacts } from './diagnostics';

function facts(over: Partial<DiagnosticsFacts> = {}): DiagnosticsFacts {
  return {
    exiftool: { version: '12.57' },
    userAgent: 'Mozilla/5.0 (X11; Linux x86_64)',
    keySaved: true,
    model: 'gemini-2.5-flash',
    jobFilePath: '/data/shoot/quenwick-job.json',
    jobName: 'Shoot',
    folders: ['/data/shoot/a', '/data/shoot/b'],
    previewsFolder: '/data/previews',
    exportsFolder: '',
    step: 6,
    stepsDone: [4, 0],
    cameras: [
      { label: 'X-T5', files: 120, withGps: 100, offsetSeconds: 3909, clockMode: 'track' },
      { label: 'FX3', files: 4, withGps: 0, offsetSeconds: -65, clockMode: null },
      { label: 'GoPro', files: 2, withGps: 2, offsetSeconds: null, clockMode: null },
    ],
    tracks: [{ name: '/data/shoot/day1.gpx', kind: 'gpx', points: 5000 }],
    pins: 2,
    previews: 124,
    previewFailures: 1,
    tagged: 50,
    approved: 40,
    written: 30,
    failed: 2,
    taggingStopped: 'quota used up',
    failures: { 7: [{ path: '/data/shoot/a/1.jpg', message: 'locked' }], 4: [], 3: [{ path: '/data/shoot/a/2.jpg', message: 'read-only' }] },
    log: [
      { at: '10:00:00', text: 'Opened the job', tone: 'info' },
      { at: '10:01:00', text: 'Slow card', tone: 'warn' },
    ],
    ...over,
  };
}

const now = new Date(2024, 0, 5, 7, 3, 0);

describe('diagnostics file', () => {
  it('holds the exact lines', () => {
    expect(diagnosticsLines(facts(), '0.9.3', now)).toEqual([
      `Quenwick diagnostics, ${now.toString()}`,
      '',
      'Quenwick 0.9.3; ExifTool 12.57',
      'System: Mozilla/5.0 (X11; Linux x86_64)',
      'Gemini key: saved; model gemini-2.5-flash',
      '',
      'Job file: /data/shoot/quenwick-job.json',
      'Folders: /data/shoot/a | /data/shoot/b',
      'Previews: /data/previews; exports: not set',
      'Step: AI keywords; done: Photos and track, Credits and places',
      '',
      'Cameras:',
      '  X-T5: 120; 100 with GPS; offset +1h 05m 09s; clock track',
      '  FX3: 4; 0 with GPS; offset −0h 01m 05s; clock not set',
      '  GoPro: 2; 2 with GPS; offset not set; clock not set',
      '',
      'Tracks: day1.gpx (gpx, 5000 points)',
      'Pins: 2; previews: 124; preview failures: 1',
      'Tagged: 50; approved 40; written 30; failed 2',
      'Tagging stopped: quota used up',
      '',
      'Failures in "Write GPS":',
      '  /data/shoot/a/2.jpg: read-only',
      '',
      'Failures in "Write keywords":',
      '  /data/shoot/a/1.jpg: locked',
      '',
      'Activity log:',
      '10:00:00  Opened the job',
      '10:01:00  WARN: Slow card',
    ]);
  });

  it('says none and not started for an empty job', () => {
    const lines = diagnosticsLines(
      facts({ exiftool: null, keySaved: false, jobFilePath: '', folders: [], tracks: [], stepsDone: [], step: 0, taggingStopped: null, failures: {}, cameras: [] }),
      'unknown',
      now,
    );
    expect(lines).toContain('Quenwick unknown; ExifTool not started');
    expect(lines).toContain('Gemini key: not saved; model gemini-2.5-flash');
    expect(lines).toContain('Job file: none');
    expect(lines).toContain('Folders: none');
    expect(lines).toContain('Step: Photos and track; done: none');
    expect(lines).toContain('Tracks: none');
    expect(lines.some((l) => l.startsWith('Tagging stopped') || l.startsWith('Failures'))).toBe(false);
    expect(diagnosticsLines(facts({ exiftool: { error: 'ExifTool is missing' } }), '1', now)[2]).toBe('Quenwick 1; ExifTool ExifTool is missing');
  });

  it('names the file from the local time and writes offsets with two-digit minutes and seconds', () => {
    expect(diagnosticsFileName(now)).toBe('quenwick-diagnostics-2024-01-05-0703.txt');
    expect(offsetText(0)).toBe('+0h 00m 00s');
    expect(offsetText(-3600 * 26)).toBe('−26h 00m 00s');
  });
});

describe('saving diagnostics', () => {
  let calls: string[];
  let backend: DiagnosticsBackend;
  beforeEach(() => {
    logEntries.value = [];
    calls = [];
    backend = {
      appVersion: async () => '0.9.3',
      defaultWorkDir: async (job) => `/pictures/Quenwick/${job}`,
      writeTextFile: async (path, contents) => void calls.push(`write ${path} ${contents.length}`),
      revealInFileManager: async (path) => void calls.push(`reveal ${path}`),
    };
  });

  it('saves beside the job file, ending in a line feed, then shows it', async () => {
    let written = '';
    backend.writeTextFile = async (_p, c) => void (written = c);
    const path = await saveDiagnostics(facts(), backend, now);
    expect(path).toBe('/data/shoot/quenwick-diagnostics-2024-01-05-0703.txt');
    expect(written.endsWith('10:01:00  WARN: Slow card\n')).toBe(true);
    expect(logEntries.value.at(-1)!.text).toBe(`Diagnostics saved to ${path}. Send that file to whoever is helping; it holds no keys.`);
  });

  it('falls back to the default work folder of "Job" on the start screen', async () => {
    const path = await saveDiagnostics(facts({ jobFilePath: '', jobName: '', folders: [] }), backend, now);
    expect(path).toBe('/pictures/Quenwick/Job/quenwick-diagnostics-2024-01-05-0703.txt');
    expect(calls[1]).toBe(`reveal ${path}`);
  });

  it('warns when there is no folder and logs a failed write as an error', async () => {
    backend.defaultWorkDir = async () => Promise.reject('no home');
    expect(await saveDiagnostics(facts({ jobFilePath: '' }), backend, now)).toBeNull();
    expect(logEntries.value.at(-1)).toMatchObject({ tone: 'warn', text: "Add a folder first, so there's somewhere to save the diagnostics." });
    backend.writeTextFile = async () => Promise.reject(new Error('disk full'));
    backend.appVersion = async () => Promise.reject(new Error('x'));
    expect(await saveDiagnostics(facts(), backend, now)).toBeNull();
    expect(logEntries.value.at(-1)).toMatchObject({ tone: 'error', text: "Couldn't save the diagnostics: disk full" });
  });
});
