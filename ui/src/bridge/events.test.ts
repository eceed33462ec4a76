// The events as the page's listeners get them: pushed the way the window shell delivers them,
// each payload checked against its event's shape before any listener sees it.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useTransport } from './index';
import { on, type EventName } from './events';
import { windowTransport } from './transport';

beforeEach(() => {
  useTransport(windowTransport({ postMessage: async () => '{"ok":null}' }, 'main'));
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

const row = {
  id: 'o1',
  started: '2026-03-12T18:00:00Z',
  finished: '2026-03-12T18:05:00Z',
  status: 'done',
  source: '/media/u/A001',
  volumeName: 'A001',
  fingerprint: 'fp1:x',
  volumeSerial: null,
  rollPath: '2026-03-12/A001_01',
  dests: ['/media/u/FAST1/2026-03-12/A001_01'],
  files: 3,
  bytes: 300,
  verifiedEverywhere: 3,
  safe: true,
  acknowledged: false,
  cardLabel: null,
  evidence: null,
  notSafeBecause: [],
  error: null,
  reports: [],
  speedSummary: [],
};
const outcome = { id: 'o1', source: '/media/u/A001', fullVerify: true, files: [], dests: [], cardChanged: [], warnings: [], notes: [] };
const progress = { phase: 'copying', file: 'A.MOV', doneBytes: 1, totalBytes: 2, doneFiles: 0, totalFiles: 1, workDone: 1, workTotal: 4, workBase: 0, alerts: [] };

// What each listener is handed for a payload; undefined: the payload is dropped.
const cases: [EventName, string, unknown, unknown][] = [
  ['offload-progress', 'a running copy', { id: 'o1', progress }, { id: 'o1', progress }],
  ['offload-progress', 'without its byte counts', { id: 'o1', progress: { phase: 'copying' } }, undefined],
  ['offload-progress', 'without an id', { progress }, undefined],
  ['offload-done', 'a finished offload', { id: 'o1', row, outcome }, { id: 'o1', row, outcome }],
  ['offload-done', 'one that wrote no outcome', { id: 'o1', row, outcome: null }, { id: 'o1', row, outcome: null }],
  ['offload-done', 'a row with a count as text', { id: 'o1', row: { ...row, files: '3' }, outcome }, undefined],
  ['offload-done', 'an outcome without its warnings', { id: 'o1', row, outcome: { ...outcome, warnings: null } }, undefined],
  ['offload-queue', 'a queue', { entries: [], running: true, pauseAfter: false }, { entries: [], running: true, pauseAfter: false }],
  ['offload-queue', 'anything else, as the empty idle queue', null, { entries: [], running: false, pauseAfter: false }],
  ['scan-progress', 'a count', { stage: 'photos', done: 40, total: 120 }, { stage: 'photos', done: 40, total: 120 }],
  ['scan-progress', 'a count without its total', { stage: 'photos', done: 40 }, undefined],
  ['scan-skipped', 'a text', 'IMG_0001.CR3 is empty (0 bytes): skipped.', 'IMG_0001.CR3 is empty (0 bytes): skipped.'],
  ['scan-skipped', 'anything else, as its error text', { message: 'x' }, 'x'],
  ['open-files', 'paths, texts only', ['/a.gpx', 3], ['/a.gpx']],
  ['open-files', 'not a list', '/a.gpx', undefined],
  ['update-progress', 'a chunk', { id: 'u1', chunkLength: 10, contentLength: 100 }, { id: 'u1', chunkLength: 10, contentLength: 100 }],
  ['update-progress', 'a chunk without its length', { id: 'u1', contentLength: 100 }, undefined],
  ['drag-drop', 'a drop, empty paths left out', { kind: 'drop', x: 1, y: 2, paths: ['/m/A', '', 7] }, { kind: 'drop', x: 1, y: 2, paths: ['/m/A'] }],
  ['drag-drop', 'an unknown kind', { kind: 'enter', x: 1, y: 2, paths: [] }, undefined],
  ['sense-progress', 'a chunk', { done: 5, total: 9, file: 'clip-text.onnx' }, { done: 5, total: 9, file: 'clip-text.onnx' }],
  ['sense-progress', 'the closing event', { done: 0, total: 0, file: '' }, { done: 0, total: 0, file: '' }],
  ['sense-progress', 'without its total', { done: 5, file: 'x' }, undefined],
  ['close-requested', 'the request', null, null],
];

describe('event payloads', () => {
  it.each(cases)('%s: %s', async (event, _, payload, want) => {
    const seen: unknown[] = [];
    const stop = await on(event, (p) => seen.push(p));
    window.__quenwickEvent?.({ event, payload });
    stop();
    expect(seen).toEqual(want === undefined ? [] : [want]);
  });
});
