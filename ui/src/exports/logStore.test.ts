// The log import against a stand-in of the program: what it reads and saves, and what the
// job's log details hold afterwards. The saved mappings are read once per page, so the
// tests below run in order on one page.
import { beforeEach, describe, expect, it } from 'vitest';
import { useTransport } from '../bridge';
import { windowTransport } from '../bridge/transport';
import type { BridgeMessage } from '../bridge/wire';
import { newJob, type JobFile } from '../core/job';
import { job, setJob, updateJob } from '../core/state';
import type { ClipRecord } from '../bridge/commands';
import {
  applyToClips, detailedClips, followTakes, forgetLogDetails, formMapping, imported, lastMatch, loadSavedMappings, logNote, readLogFile,
  saveMapping, savedMappings,
} from './logStore';

let asked: BridgeMessage[] = [];
let files: Record<string, string> = {};
let settings: Record<string, string> = {};
let failSave = false;

beforeEach(() => {
  asked = [];
  files = {};
  useTransport(
    windowTransport(
      {
        postMessage: async (text: string) => {
          const m = JSON.parse(text) as BridgeMessage;
          asked.push(m);
          const a = m.args as Record<string, string>;
          if (m.cmd === 'read_text_file') {
            return a.path! in files ? JSON.stringify({ ok: files[a.path!] }) : JSON.stringify({ err: `Couldn't read ${a.path}: No such file or directory` });
          }
          if (m.cmd === 'load_app_file') return JSON.stringify({ ok: settings[a.name!] ?? null });
          if (m.cmd === 'save_app_file') {
            if (failSave) return JSON.stringify({ err: 'No space left on device' });
            settings[a.name!] = a.contents!;
            return JSON.stringify({ ok: null });
          }
          return JSON.stringify({ err: `Command ${m.cmd} not found` });
        },
      },
      'main',
    ),
  );
});

function clipFile(path: string, over: Partial<ClipRecord> = {}): JobFile {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const clip = { path, fileName: name, reel: null, timecode: null, fpsNum: 25, fpsDen: 1, scene: null, take: null, circled: false, ...over } as ClipRecord;
  return {
    path, name, kind: 'clip', captured: '', tzOffsetMinutes: null, camera: 'c', position: null, place: null, tag: null, keywordsInFile: [],
    speechSummary: '', preview: '', hasSound: true, transcript: '', clip,
  };
}

const asks = (cmd: string) => asked.filter((m) => m.cmd === cmd).map((m) => m.args as Record<string, string>);

describe('importing a log', () => {
  it('reads the saved mappings once, and the first that fits a log becomes the form', async () => {
    settings['log-mappings.json'] = JSON.stringify([{ name: 'MovieSlate', match: 'clip', clipColumn: 'Shot', fields: { take: 'Tk' } }]);
    setJob({ ...newJob(), folders: ['/c'], files: [clipFile('/c/A001C003.MOV'), clipFile('/c/A001C004.MOV')] });
    await loadSavedMappings();
    await loadSavedMappings();
    expect(asks('load_app_file')).toEqual([{ name: 'log-mappings.json' }]);
    files['/logs/slate.csv'] = 'Shot,Tk,Notes\r\nA001C003.mov,4,wide\r\nZ9,1,\r\n';
    await readLogFile('/logs/slate.csv');
    expect(formMapping.value.name).toBe('MovieSlate');
    expect(imported.value?.table.rows).toHaveLength(2);
    applyToClips();
    expect(job.value.kept.logValues).toEqual({ '/c/A001C003.MOV': { take: '4' } });
    expect(logNote.value).toEqual({ text: 'slate.csv: 1 clip matched, 1 rows not matched.', tone: 'warning' });
    expect(lastMatch.value?.unmatched).toEqual([{ row: 2, text: 'Z9\t1\t' }]);
    expect(detailedClips.value).toBe(1);
  });

  it.each([
    ['a file that cannot be read', '/logs/gone.csv', undefined, "Couldn't read /logs/gone.csv: No such file or directory"],
    ['a file without column names', '/logs/empty.ale', 'Heading\nFPS\t25\n', 'empty.ale has no column names.'],
  ])('%s shows its error and changes no details', async (_what, path, text, error) => {
    if (text !== undefined) files[path] = text;
    const before = job.value.kept.logValues;
    const table = imported.value;
    await readLogFile(path);
    expect(logNote.value).toEqual({ text: error, tone: 'error' });
    expect(job.value.kept.logValues).toBe(before);
    expect(imported.value).toBe(table);
  });

  it('saves the form under a name, sorted with the saved ones, through the settings file; a failed save is shown and the list kept', async () => {
    formMapping.value = { name: '', match: 'source', sourceColumn: 'File', fields: { scene: 'Scene' } };
    await saveMapping(' Alpha ');
    expect(asks('save_app_file').map((a) => a.name)).toEqual(['log-mappings.json']);
    const text = settings['log-mappings.json']!;
    expect(JSON.parse(text).map((m: { name: string }) => m.name)).toEqual(['Alpha', 'MovieSlate']);
    expect(text.startsWith('[\n {\n  "name": "Alpha",')).toBe(true);
    failSave = true;
    await saveMapping('Beta');
    failSave = false;
    expect(logNote.value).toEqual({ text: "Couldn't save log-mappings.json: No space left on device", tone: 'error' });
    expect(savedMappings.value.map((m) => m.name)).toEqual(['Alpha', 'Beta', 'MovieSlate']);
  });

  it("the companion app's takes come onto the clips when takes or clips change, and come back after the details are forgotten", async () => {
    const stop = followTakes();
    const settled = () => new Promise<void>((r) => queueMicrotask(r));
    updateJob((j) => ({
      ...j,
      kept: { ...j.kept, fieldTakes: [{ id: 'k', dept: 'camera', t: 1, name: 'A001C004', circled: true, scene: '3' }] },
    }));
    await settled();
    expect(job.value.kept.logValues).toEqual({ '/c/A001C003.MOV': { take: '4' }, '/c/A001C004.MOV': { scene: '3', circled: true } });
    forgetLogDetails();
    expect(job.value.kept.logValues).toEqual({});
    updateJob((j) => ({ ...j, files: [...j.files, clipFile('/c/B.MOV')] }));
    await settled();
    expect(job.value.kept.logValues).toEqual({ '/c/A001C004.MOV': { scene: '3', circled: true } });
    stop();
  });
});
