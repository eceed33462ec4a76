import { describe, expect, it } from 'vitest';
import type { RunResult, TagWrite } from '../bridge/commands';
import { newJob, type Job } from '../core/job';
import { clipSidecarPath, emptyCredits } from '../metadata/credits';
import { exportFormats, exportRun, rateWarning, writtenList, type ExportFormats, type RunInput, type RunJoins } from './run';
import { disabledReason, summaryLine } from './step';
import { clipFile, exportRecord, scanned } from './testdata/clips';

const ALL_OFF: ExportFormats = { shotLog: false, resolve: false, fcp: false, avid: false, premiere: false, xmp: false, manifest: false };

function input(over: Partial<RunInput> = {}, reference = 'Kenya: Rift / 2025'): RunInput {
  const j: Job = { ...newJob(), reference, files: [clipFile(scanned({ path: '/m/A.mov' })), clipFile(scanned({ path: '/m/B.mov', fpsNum: 30000, fpsDen: 1001 }))] };
  return {
    job: j,
    records: [exportRecord({ path: '/m/A.mov', description: 'lion' }), exportRecord({ path: '/m/B.mov', fpsNum: 30000, fpsDen: 1001, keywords: ['x'] })],
    folder: '/x/exports',
    formats: { ...exportFormats({}), xmp: true, manifest: true },
    credits: emptyCredits(),
    now: new Date(Date.UTC(2030, 0, 1)),
    stillSidecars: new Map(),
    sidecarOf: clipSidecarPath,
    ...over,
  };
}

/** A back end that records every call in order and can refuse one path. */
function backEnd(refuse: (path: string) => string | null = () => null) {
  const calls: string[] = [];
  return {
    calls,
    writeTextFile: async (path: string) => {
      calls.push(path);
      const no = refuse(path);
      if (no) throw new Error(no);
      return null;
    },
    writeTags: async (items: TagWrite[]): Promise<RunResult> => {
      calls.push(...items.map((i) => `tags ${i.path}`));
      return { ok: true, updated: items.length, stdout: '', stderr: '', failed: [] };
    },
  };
}

const joins = (manifests: string[]): RunJoins => ({
  releases: async () => 'Ref\r\n',
  manifests: async (_input, write) => {
    for (const m of manifests) await write(m, '{}\n');
    return manifests.length;
  },
});

describe('the export run', () => {
  it('writes every format in its order under the job’s prefix, then the sidecars and the manifests', async () => {
    const be = backEnd();
    const warnings: string[] = [];
    const out = await exportRun(input(), be, (w) => warnings.push(w), joins(['/m/quenwick-manifest.json']));
    const p = '/x/exports/Kenya_Rift_2025_';
    expect(be.calls).toEqual([
      `${p}shot-log.csv`,
      `${p}releases.csv`,
      `${p}resolve-metadata.csv`,
      `${p}finalcut.fcpxml`,
      `${p}avid_25fps.ale`,
      `${p}avid_29_97fps.ale`,
      `${p}premiere.xml`,
      'tags /m/A.xmp',
      'tags /m/B.xmp',
      '/m/quenwick-manifest.json',
    ]);
    expect(out.error).toBeNull();
    expect(warnings).toEqual([]);
    expect(writtenList(out)).toEqual([
      'Kenya_Rift_2025_shot-log.csv',
      'Kenya_Rift_2025_releases.csv',
      'Kenya_Rift_2025_resolve-metadata.csv',
      'Kenya_Rift_2025_finalcut.fcpxml',
      'Kenya_Rift_2025_avid_25fps.ale',
      'Kenya_Rift_2025_avid_29_97fps.ale',
      'Kenya_Rift_2025_premiere.xml',
      '2 XMP sidecar files beside the clips',
      '1 quenwick-manifest.json file beside the media (stills and clips)',
    ]);
  });

  it('stops at a write the back end refuses, keeping what was written', async () => {
    const be = backEnd((path) => (path.endsWith('resolve-metadata.csv') ? "Quenwick doesn't handle .csv files here." : null));
    const out = await exportRun(input({}, ''), be, () => {}, {});
    expect(be.calls).toEqual(['/x/exports/Quenwick_shot-log.csv', '/x/exports/Quenwick_resolve-metadata.csv']);
    expect(out).toEqual({ written: ['/x/exports/Quenwick_shot-log.csv'], sidecars: 0, manifests: 0, error: "Quenwick doesn't handle .csv files here." });
  });

  it('with only the manifest switch on writes the manifests and the release register', async () => {
    const be = backEnd();
    const out = await exportRun(input({ formats: { ...ALL_OFF, manifest: true } }), be, () => {}, joins(['/m/quenwick-manifest.json', '/n/quenwick-manifest.json']));
    expect(be.calls).toEqual(['/x/exports/Kenya_Rift_2025_releases.csv', '/m/quenwick-manifest.json', '/n/quenwick-manifest.json']);
    expect(writtenList(out)).toEqual(['Kenya_Rift_2025_releases.csv', '2 quenwick-manifest.json files beside the media (stills and clips)']);
  });

  it('warns about clips without a readable rate, naming the first five', async () => {
    const j = { ...newJob(), files: ['A', 'B', 'C', 'D', 'E', 'F'].map((n) => clipFile(scanned({ path: `/m/${n}.mxf`, fpsNum: 0, fpsDen: 0 }))) };
    expect(rateWarning(j)).toBe('6 clips have no readable frame rate, so 25 fps is assumed in the exports: A.mxf, B.mxf, C.mxf, D.mxf, E.mxf…');
    expect(rateWarning({ files: j.files.slice(0, 2) })).toBe('2 clips have no readable frame rate, so 25 fps is assumed in the exports: A.mxf, B.mxf');
    const warnings: string[] = [];
    await exportRun(input({ job: j, formats: ALL_OFF }), backEnd(), (w) => warnings.push(w), {});
    expect(warnings).toHaveLength(1);
  });

  it('reads the job’s switches over the defaults', () => {
    expect(exportFormats({ exportFormats: { xmp: true, fcp: false, bogus: 1, avid: 'yes' } })).toEqual({
      shotLog: true, resolve: true, fcp: false, avid: true, premiere: true, xmp: true, manifest: false,
    });
  });
});

describe('the step’s words', () => {
  it('sum up the clips, with the ones lacking a time code', () => {
    const place = { location: 'Mara' };
    expect(summaryLine([exportRecord({ path: '/a', ...place }), exportRecord({ path: '/b', timecode: null }), exportRecord({ path: '/c', timecode: null })], 1)).toBe(
      '3 clips. 1 has place names and 1 has approved keywords. 2 have no timecode, so they start at 00:00:00:00 in the exports.',
    );
    expect(summaryLine([exportRecord({ path: '/a', timecode: null })], 0)).toBe(
      '1 clip. 0 have place names and 0 have approved keywords. 1 has no timecode, so it starts at 00:00:00:00 in the exports.',
    );
    expect(summaryLine([], 0)).toMatch(/^No video clips in this job\./);
  });

  it('say why the button is off', () => {
    expect([disabledReason('', exportFormats({})), disabledReason('/x', ALL_OFF), disabledReason('/x', { ...ALL_OFF, manifest: true })]).toEqual([
      'Choose a folder for the exports first (Change… above).',
      'Tick at least one format above.',
      null,
    ]);
  });
});
