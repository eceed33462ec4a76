import { beforeEach, describe, expect, it } from 'vitest';
import { useTransport } from '../bridge';
import { windowTransport } from '../bridge/transport';
import type { BridgeMessage } from '../bridge/wire';
import { newJob, type JobFile } from '../core/job';
import { job } from '../core/state';
import { moveToTrash, openTrashDialog, putBackFromTrash, setAlsoRejected, trashBanner, trashDialog, trashMessage } from './trash';

const still = (path: string): JobFile => ({
  path, name: path.slice(path.lastIndexOf('/') + 1), kind: 'still', captured: '', tzOffsetMinutes: null, camera: 'c',
  position: null, place: null, tag: null, keywordsInFile: [], speechSummary: '', preview: '', hasSound: false, transcript: '',
});

/** The program as the flow meets it: each command answered by `answer`, plans held until `release`. */
function program(answer: (cmd: string, args: Record<string, unknown>) => unknown) {
  const held: (() => void)[] = [];
  useTransport(
    windowTransport(
      {
        postMessage: async (text: string) => {
          const m = JSON.parse(text) as BridgeMessage;
          if (m.cmd === 'trash_plan') await new Promise<void>((r) => held.push(r));
          const a = answer(m.cmd, m.args);
          return JSON.stringify(a instanceof Error ? { err: a.message } : { ok: a });
        },
      },
      'main',
    ),
  );
  return { release: (i: number) => held[i]!() };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const plan = (args: Record<string, unknown>) => (args.paths as string[]).map((p) => [p, 1_000_000]);

beforeEach(() => {
  const j = newJob();
  j.folders = ['/s'];
  j.files = ['/s/1.CR3', '/s/2.CR3', '/s/3.CR3'].map(still);
  j.kept = { ...j.kept, rejects: ['/s/3.CR3'], picksSaved: { '/s/1.CR3': 0, '/s/2.CR3': 0 } };
  job.value = j;
  trashBanner.value = null;
  trashMessage.value = null;
});

describe('the trash flow', () => {
  it('drops a plan answered for an earlier request than the current one', async () => {
    const p = program((cmd, args) => (cmd === 'trash_plan' ? plan(args) : []));
    openTrashDialog({ unrated: ['/s/1.CR3'], rejected: ['/s/3.CR3'], twinOf: new Map() });
    await settle();
    setAlsoRejected(true);
    await settle();
    p.release(1);
    await settle();
    expect(trashDialog.value?.plan?.map(([path]) => path)).toEqual(['/s/1.CR3', '/s/3.CR3']);
    p.release(0); // the first request's answer comes last and is dropped
    await settle();
    expect(trashDialog.value?.plan?.map(([path]) => path)).toEqual(['/s/1.CR3', '/s/3.CR3']);
  });

  it('a file the Trash refused stays in the job; put back restores what came back and keeps the rest for another try', async () => {
    const p = program((cmd, args) => {
      if (cmd === 'trash_plan') return plan(args);
      if (cmd === 'trash_files') return [
        { path: '/s/1.CR3', ok: true, to: '/t/1.CR3', error: '' },
        { path: '/s/2.CR3', ok: false, to: '', error: 'Permission denied' },
        { path: '/s/3.CR3', ok: true, to: '/t/3.CR3', error: '' },
      ];
      if (cmd === 'untrash_files') return [
        { path: '/s/1.CR3', ok: true, to: '/t/1.CR3', error: '' },
        { path: '/s/3.CR3', ok: false, to: '/t/3.CR3', error: 'A file with that name is back in the folder already.' },
      ];
      return [];
    });
    openTrashDialog({ unrated: ['/s/1.CR3', '/s/2.CR3'], rejected: ['/s/3.CR3'], twinOf: new Map() });
    setAlsoRejected(true);
    await settle();
    p.release(1);
    await settle();
    await moveToTrash();
    expect(job.value.files.map((f) => f.path)).toEqual(['/s/2.CR3']);
    expect(job.value.kept.rejects).toEqual([]);
    expect(job.value.kept.picksSaved).toEqual({ '/s/2.CR3': 0 });
    expect(trashMessage.value).toEqual({
      text: "Moved 2 frames (2 files with backups and sidecars) to the Trash. 1 couldn't be moved and are still in place: Permission denied",
      warn: true,
    });
    await putBackFromTrash();
    expect(job.value.files.map((f) => f.path)).toEqual(['/s/1.CR3', '/s/2.CR3']);
    expect(trashMessage.value?.text).toBe("Put 1 file back from the Trash. 1 couldn't be: A file with that name is back in the folder already.");
    expect(trashBanner.value?.records).toEqual([{ path: '/s/3.CR3', ok: true, to: '/t/3.CR3', error: 'A file with that name is back in the folder already.' }]);
  });

  it('a move that fails as a whole says so and takes nothing out of the job', async () => {
    const p = program((cmd, args) => (cmd === 'trash_plan' ? plan(args) : new Error("This copy of Quenwick can't move files to the Trash (its helper is missing). Nothing was moved.")));
    openTrashDialog({ unrated: ['/s/1.CR3'], rejected: [], twinOf: new Map() });
    await settle();
    p.release(0);
    await settle();
    const before = job.value;
    await moveToTrash();
    expect(job.value).toBe(before);
    expect(trashMessage.value?.text).toBe("Nothing was moved to the Trash: This copy of Quenwick can't move files to the Trash (its helper is missing). Nothing was moved.");
    expect(trashBanner.value).toBeNull();
  });
});
