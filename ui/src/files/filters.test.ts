import { describe, expect, it } from 'vitest';
import type { CameraGroup, JobFile } from '../core/job';
import { file, tag } from './testdata/jobFiles';
import { captureDays, dayLabel, keywordsCell, listFiles, pageOf, pagerRange, placeText, positionText, statusText } from './filters';

const cameras: CameraGroup[] = [
  { id: 'a', label: 'Leica SL2', serial: '', clockOffsetSeconds: null, clockMode: null },
  { id: 'b', label: 'Phase One IQ4', serial: '', clockOffsetSeconds: 0, clockMode: 'track' },
];

describe('what a row says', () => {
  it.each<[Partial<JobFile>, string, string]>([
    [{}, 'None', 'warning'],
    [{ position: { lat: 1, lon: 2, source: 'camera' } }, 'From the camera', 'ok'],
    [{ position: { lat: 1, lon: 2, source: 'saved', pinName: 'Kudu hide' } }, 'Saved · Kudu hide', 'ok'],
    [{ position: { lat: 1, lon: 2, source: 'saved' } }, 'Saved', 'ok'],
    [{ position: { lat: 1, lon: 2, source: 'pin', pinName: 'Dam' } }, 'Pin: Dam (not saved)', 'pending'],
    [{ position: { lat: 1, lon: 2, source: 'track' } }, 'From the track (not saved)', 'pending'],
    [{ kind: 'clip', position: { lat: 1, lon: 2, source: 'track' } }, 'From the track (goes in exports)', 'pending'],
  ])('position %o', (over, text, tone) => {
    expect(positionText(file({ name: 'x.iiq', ...over }))).toEqual({ text, tone });
  });

  it.each<[Partial<JobFile>, string]>([
    [{}, 'Not tagged'],
    [{ tag: tag({ error: 'quota' }) }, 'Tagging failed'],
    [{ tag: tag({ approved: true, written: true }) }, 'Saved'],
    [{ tag: tag({ approved: true }) }, 'Approved, not saved'],
    [{ kind: 'clip', tag: tag({ approved: true }) }, 'Approved (exports)'],
    [{ tag: tag() }, 'Not approved'],
  ])('status %o', (over, text) => {
    expect(statusText(file({ name: 'x', ...over }))).toBe(text);
  });

  it('shows the first two distinct place names and at most four keywords', () => {
    expect(placeText({ named: 'Sabi Sand', location: 'Sabi Sand', city: 'Hazyview', state: 'Mpumalanga' })).toBe('Sabi Sand, Hazyview');
    expect(placeText({ city: '', state: 'Mpumalanga' })).toBe('Mpumalanga');
    expect(keywordsCell(file({ name: 'x', tag: tag({ keywords: ['a', 'b', 'c', 'd', 'e'] }) }))).toEqual({ count: '5', list: 'a, b, c, d…' });
    expect(keywordsCell(file({ name: 'x', keywordsInFile: ['lion', 'dusk'] }))).toEqual({ text: '2 in file' });
    expect(keywordsCell(file({ name: 'x' }))).toEqual({ text: '–' });
  });

  it('writes days as short weekday, day and month, and lists them ascending', () => {
    expect(dayLabel('2024:05:01', 'en-GB')).toBe('Wed 1 May');
    expect(dayLabel('garbage', 'en-GB')).toBe('garbage');
    const files = [file({ name: 'a', captured: '2024:05:02 08:00:00' }), file({ name: 'b', captured: '2024:05:01 08:00:00' }), file({ name: 'c', captured: '' })];
    expect(captureDays(files)).toEqual(['2024:05:01', '2024:05:02']);
  });
});

describe('listing', () => {
  const files = [
    file({ name: 'pinned.iiq', position: { lat: 1, lon: 2, source: 'pin', pinName: 'Dam' } }),
    file({ name: 'bare.iiq' }),
    file({ name: 'tagged.iiq', camera: 'b', tag: tag({ keywords: ['elephant'], caption: 'Herd at the dam' }) }),
    file({ name: 'approved.iiq', tag: tag({ approved: true }), place: { city: 'Hazyview' } }),
    file({ name: 'failed.iiq', tag: tag({ error: 'quota' }), captured: '2024:05:02 10:00:00' }),
    file({ name: 'skipped.iiq' }),
  ];
  const leftOut = ['/shoot/DCIM/skipped.iiq'];
  const all = { search: '', camera: '', day: '' };

  it('counts every chip and lists left-out files only under their own chip', () => {
    const { files: listed, counts } = listFiles(files, leftOut, cameras, all, 'All');
    expect(listed.map((f) => f.name)).toEqual(['pinned.iiq', 'bare.iiq', 'tagged.iiq', 'approved.iiq', 'failed.iiq']);
    expect(counts).toEqual({
      All: 5,
      'No position': 4, // the pinned file has a position, though not saved
      'No place name': 4,
      'Not tagged': 3,
      'Not approved': 1,
      'Approved, not saved': 1,
      'Left out': 1,
    });
    expect(listFiles(files, leftOut, cameras, all, 'Left out').files.map((f) => f.name)).toEqual(['skipped.iiq']);
  });

  it('searches names, camera labels, places, pins, captions and keywords', () => {
    const names = (search: string) => listFiles(files, leftOut, cameras, { ...all, search }, 'All').files.map((f) => f.name);
    expect(names('DAM')).toEqual(['pinned.iiq', 'tagged.iiq']);
    expect(names('phase one')).toEqual(['tagged.iiq']);
    expect(names('elephant')).toEqual(['tagged.iiq']);
    expect(names('hazyview')).toEqual(['approved.iiq']);
  });

  it('makes every count follow the search, camera and day', () => {
    const nothing = listFiles(files, leftOut, cameras, { ...all, search: 'zebra' }, 'All').counts;
    expect(Object.values(nothing)).toEqual([0, 0, 0, 0, 0, 0, 0]);
    const skipped = listFiles(files, leftOut, cameras, { ...all, search: 'skipped' }, 'All').counts;
    expect(skipped['Left out']).toBe(1);
    expect(skipped.All).toBe(0);
    expect(listFiles(files, leftOut, cameras, { ...all, camera: 'b' }, 'All').files.map((f) => f.name)).toEqual(['tagged.iiq']);
    expect(listFiles(files, leftOut, cameras, { ...all, day: '2024:05:02' }, 'All').files.map((f) => f.name)).toEqual(['failed.iiq']);
  });
});

describe('paging', () => {
  const items = Array.from({ length: 250 }, (_, i) => i);
  it('gives 250 rows three pages and counts the last from 201', () => {
    const last = pageOf(items, 2);
    expect(last.pages).toBe(3);
    expect(last.rows).toHaveLength(50);
    expect(pagerRange(last)).toBe('201–250 of 250');
    expect(pagerRange(pageOf(items, 0))).toBe('1–100 of 250');
  });

  it('clamps the page and handles an empty list', () => {
    expect(pageOf(items, 9).page).toBe(2);
    const empty = pageOf([], 3);
    expect([empty.page, empty.pages, empty.first, empty.last]).toEqual([0, 1, 0, 0]);
  });
});
