import { describe, expect, it } from 'vitest';
import type { HistoryRow, Outcome, QueueEntry } from '../bridge/offload';
import { sameFolders } from './drives';
import { completeDest, doneLogLine, entryView, groupWarnings, itemLabel, phaseText, progressLine, queuedDifferences, safeVerdict, summaryLine, verdictReasons, verifiedLine } from './queue';
import { onProgress, live } from './queueStore';

const row = (over: Partial<HistoryRow> = {}): HistoryRow => ({
  id: 'o1',
  status: 'done',
  source: '/media/u/CARD',
  volumeName: 'CARD',
  dests: ['/m/A', '/m/B'],
  files: 2,
  bytes: 10,
  verifiedEverywhere: 2,
  safe: true,
  acknowledged: false,
  notSafeBecause: [],
  reports: [],
  speedSummary: [],
  ...over,
});
const outcome = (over: Partial<Outcome> = {}): Outcome => ({
  id: 'o1',
  source: '/media/u/CARD',
  files: [
    { rel: 'a', sourceVerified: true, dests: [{ state: 'verified' }, { state: 'verified' }] },
    { rel: 'b', sourceVerified: false, dests: [{ state: 'verified' }, { state: 'failed', reason: 'short write' }] },
  ],
  dests: [],
  cardChanged: [],
  warnings: [],
  notes: [],
  fullVerify: true,
  ...over,
});
const entry = (state: QueueEntry['state'], wholeVolume = true): QueueEntry => ({ item: { key: 'k', label: 'CARD', wholeVolume }, state, offloadId: 'o1' });

describe('queue entries', () => {
  it.each([
    ['copying', true, 'Copying and checking each copy'],
    ['verifying', false, 'Reading the copies back from the drives (and the folder again)'],
    ['checking the card', true, 'Listing the card again to check nothing on it changed'],
    ['no drive', false, 'No drive can take this folder: nothing is being copied'],
    ['', true, 'Starting'],
    ['resting', true, 'Resting'],
  ])('phase %j (card %s) reads %j', (phase, whole, text) => expect(phaseText(phase, whole)).toBe(text));

  it('gives each finished state its verdict text', () => {
    const ok = outcome({ warnings: [] });
    expect(entryView(entry('done'), row(), ok, undefined, { stopping: false }).stateText).toBe('Safe to format');
    const warned = outcome({ warnings: ['x'] });
    const v = entryView(entry('done'), row(), warned, undefined, { stopping: false });
    expect(v.stateText).toBe('Verified: read the warnings to mark it Safe');
    expect(v.reasons).toEqual(['1 warning not yet read and acknowledged.']);
    expect(entryView(entry('done'), row(), warned, true, { stopping: false }).stateText).toBe('Safe to format');
    // A folder that verified completely is never "Safe to format".
    const folder = entryView(entry('done', false), row(), ok, undefined, { stopping: false });
    expect(folder.stateText).toBe('Verified on every drive');
    expect(folder.light).toBe('ok');
    expect(entryView(entry('stopped'), row({ status: 'stopped', safe: false }), ok, undefined, { stopping: false }).stateText).toBe('Not finished');
    expect(entryView(entry('running'), undefined, undefined, undefined, { stopping: true, phase: 'copying' }).stateText).toBe('Stopping…');
    expect(entryView(entry('waiting'), undefined, undefined, undefined, { stopping: false, estimate: 'about 3 min' }).stateText).toBe('Waiting · about 3 min');
  });

  it('lists the reasons a card is not safe in order', () => {
    expect(verdictReasons(row({ status: 'failed', safe: false, notSafeBecause: ['Stopped.'], error: null }), undefined, undefined, false)).toEqual([
      'Stopped.',
      'The offload failed.',
      "There's no record of the result.",
      'Only a folder inside the card was copied.',
    ]);
    expect(verdictReasons(row(), outcome({ warnings: ['a', 'b'] }), undefined, true)).toEqual(['2 warnings not yet read and acknowledged.']);
    expect(verdictReasons(row({ acknowledged: true }), outcome({ warnings: ['a'] }), undefined, true)).toEqual([]);
  });

  it('gathers files copied again by drive, three names and an ellipsis', () => {
    const again = (f: string, d: string) => `${f} was verified on ${d} before but isn't there now; copying again.`;
    const lines = groupWarnings(['first', again('A', 'Master'), again('B', 'Master'), again('C', 'Backup'), again('D', 'Master'), again('E', 'Master')]);
    expect(lines).toEqual([
      'first',
      "4 files were verified on Master before but weren't there any more, so they were copied again (A, B, D, …). If you didn't delete them, check that drive.",
      "C was verified on Backup before but isn't there now; it was copied again.",
    ]);
  });

  it('writes the progress, summary, verified and label texts', () => {
    expect(progressLine(undefined, 0)).toBe('Starting…');
    expect(progressLine({ doneBytes: 1, totalBytes: 2, doneFiles: 1200, totalFiles: 2400 }, 0.4994)).toBe('1,200 of 2,400 files · 50%');
    // While a batch is copied, its files count as copied before any is verified.
    const copying = [
      { copiedFiles: 37, doneFiles: 0, want: '37 of 204 files copied, 0 verified · 12%' },
      { copiedFiles: 204, doneFiles: 150, want: '204 of 204 files copied, 150 verified · 12%' },
      { copiedFiles: 204, doneFiles: 204, want: '204 of 204 files · 12%' },
    ];
    for (const c of copying) {
      expect(progressLine({ doneBytes: 1, totalBytes: 9, totalFiles: 204, copiedFiles: c.copiedFiles, doneFiles: c.doneFiles }, 0.12)).toBe(c.want);
    }
    expect(summaryLine(['a', 'The slowest link was the card', 'c'])).toBe('The slowest link was the card');
    expect(summaryLine(['a', 'b'])).toBe('b');
    expect(verifiedLine(outcome(), true)).toBe('1 of 2 files verified on every drive, 1 re-read from the card.');
    expect(itemLabel('CLIPS', '/d/Shooter/CLIPS', true, false)).toBe('Shooter › CLIPS');
    expect(itemLabel('Drive › CLIPS', '/d/Shooter/CLIPS', true, false)).toBe('Drive › CLIPS');
    expect(itemLabel('CARD', '/media/CARD', false, false)).toBe('CARD');
  });

  it('keeps 90 seconds of speed samples and none without work done', () => {
    onProgress('x', { doneBytes: 0, totalBytes: 10, workDone: 1 }, 0);
    onProgress('x', { doneBytes: 0, totalBytes: 10, workDone: 5 }, 60_000);
    onProgress('x', { doneBytes: 0, totalBytes: 10 }, 70_000);
    onProgress('x', { doneBytes: 0, totalBytes: 10, workDone: 9 }, 100_000);
    expect(live.value.x!.samples).toEqual([
      { t: 60_000, work: 5 },
      { t: 100_000, work: 9 },
    ]);
    expect(live.value.x!.startedMs).toBe(0);
  });
});

describe('the copy handed to the job', () => {
  const dests = [
    { path: '/m/A', verifiedFiles: 2 },
    { path: '/m/B', verifiedFiles: 1 },
  ];
  it.each([
    ['the first drive holding every file', outcome({ dests }), '/m/A'],
    ['none when no drive holds every file', outcome({ dests, files: [{ rel: 'a', sourceVerified: true, dests: [{ state: 'pending' }, { state: 'verified' }] }, { rel: 'b', sourceVerified: true, dests: [{ state: 'verified' }, { state: 'failed', reason: 'x' }] }] }), undefined],
    ['none for an empty card', outcome({ dests, files: [] }), undefined],
    ['none without an outcome', undefined, undefined],
  ])('%s', (_, o, want) => expect(completeDest(o)).toBe(want));
});

describe('what the screen says of a finished card and of the cards queued', () => {
  // The top of the screen tells verified-and-safe from verified-but-not-safe, and counts agree.
  it.each([
    ['safe', row(), outcome(), true, 'Offloaded CARD as R: 2 of 2 files verified on every drive. Safe to format.', false],
    ['verified, too few drives', row({ safe: false, notSafeBecause: ['Only 1 separate copy; 2 are needed.'] }), outcome(), true,
      'Offloaded CARD as R: 2 of 2 files verified on every drive, but not Safe to format yet: Only 1 separate copy; 2 are needed.', true],
    ['verified, warnings unread', row(), outcome({ warnings: ['w'] }), true,
      'Offloaded CARD as R: 2 of 2 files verified on every drive, but not Safe to format yet: 1 warning not yet read and acknowledged.', true],
    ['a folder', row(), outcome(), false, 'Offloaded CARD as R: 2 of 2 files verified on every drive. A folder, not a card: verified copies only.', false],
  ])('%s', (_, r, o, whole, text, warn) => {
    expect(doneLogLine({ id: 'o1', row: { ...r, rollPath: 'R' }, outcome: o }, whole)).toEqual({ text, warn });
  });

  it('writes the safe verdict in agreeing numbers', () => {
    expect(safeVerdict(1)).toMatch(/^Every file is verified on 1 separate drive, with/);
    expect(safeVerdict(2)).toMatch(/^Every file is verified on 2 separate drives, with/);
  });

  it('says what a waiting card keeps when the drives or rules changed after it was queued', () => {
    const rules = { algorithm: 'xxh64', fullVerify: true, copies: 2 };
    const names = (f: readonly string[]) => f.map((x) => x.split('/')[2]).join(' and ');
    const queued = { dests: ['/m/A/R', '/m/B/R'], rules };
    expect(queuedDifferences(queued, { dests: ['/m/B/R/', '/m/A/R'], rules }, sameFolders, names)).toEqual([]);
    expect(queuedDifferences(queued, { dests: ['/m/C/R'], rules: { ...rules, algorithm: 'md5', copies: 1 } }, sameFolders, names)).toEqual([
      'Queued for A and B, and it goes there, not to the drives under Destinations now. To copy it to those, remove it and add the card again.',
      'Queued with xxHash64, the card read again, 2 copies, and copied that way; the settings now say MD5, the card read again, 1 copy. To use them, remove it and add the card again.',
    ]);
  });
});
