import { describe, expect, it } from 'vitest';
import { useTransport } from '../bridge';
import { restoreOriginals } from '../bridge/commands';
import { windowTransport } from '../bridge/transport';
import type { BridgeMessage } from '../bridge/wire';
import { newJob, type JobFile } from '../core/job';
import { setJob } from '../core/state';
import { eachFolder } from './backups';

const still = (path: string, hasBackup: boolean): JobFile => ({
  path, name: path.slice(path.lastIndexOf('/') + 1), kind: 'still', captured: '', tzOffsetMinutes: null, camera: 'c',
  position: null, place: null, tag: null, keywordsInFile: [], speechSummary: '', preview: '', hasSound: false, transcript: '',
  hasBackup,
});

describe('restoring or deleting backups folder by folder', () => {
  it("counts each folder's stills with a backup once it is done, and joins the answers as one", async () => {
    const asked: unknown[] = [];
    useTransport(
      windowTransport(
        {
          postMessage: async (text: string) => {
            const m = JSON.parse(text) as BridgeMessage;
            asked.push(m.args.folders);
            const n = (m.args.folders as string[])[0] === '/a' ? 2 : 1;
            return JSON.stringify({ ok: { ok: true, updated: n, stdout: `    ${n} image files restored`, stderr: '', failed: [] } });
          },
        },
        'main',
      ),
    );
    // "/ab" is a folder of its own, not inside "/a".
    setJob({ ...newJob(), folders: ['/a', '/ab'], files: [still('/a/1.ARW', true), still('/a/x/2.ARW', true), still('/a/3.ARW', false), still('/ab/4.ARW', true)] });
    const reports: string[] = [];
    const r = await eachFolder(restoreOriginals, (p) => reports.push(`${p.done} of ${p.total}`));
    expect(asked).toEqual([['/a'], ['/ab']]);
    expect(reports).toEqual(['0 of 3', '2 of 3', '3 of 3']);
    expect(r).toEqual({ ok: true, updated: 3, stdout: '    2 image files restored\n    1 image files restored', stderr: '', failed: [] });
  });
});
