import type { ClipRecord } from '../bridge/commands';
import { describe, expect, it } from 'vitest';
import { newJob, type Job, type JobFile } from '../core/job';
import type { OffloadRecordView } from '../core/handoff';
import { reportInput } from './input';
import {
  distanceM,
  durationText,
  gapSeconds,
  logoAccepted,
  reportFileName,
  reportPage,
  travelText,
  type TrackPoint,
} from './report';

const T0 = Date.parse('2026-05-01T09:00:00Z');
// About 3 km north of the start: 3,000 m is 0.02698 degrees of latitude.
const north = (m: number) => m / 111_194.9;
const pt = (min: number, metresNorth: number): TrackPoint => ({ t: T0 + min * 60_000, lat: 10 + north(metresNorth), lon: 20 });

describe('distance travelled and gaps', () => {
  it('adds a 25-minute 3-km jump and reports it as one gap of 25m', () => {
    const points = [pt(0, 0), pt(1, 100), pt(26, 3100), pt(27, 3200)];
    const m = distanceM(points);
    expect(m).toBeCloseTo(3200, -1);
    expect(gapSeconds(points)).toEqual([1500]);
    expect(travelText(m, gapSeconds(points))).toBe('3.2 km on the recorded track, including a gap with no GPS (25m) counted as a straight line');
  });

  it('does not count a 200 m/s jump, nor steps of 20 m or less', () => {
    const points = [pt(0, 0), { ...pt(0, 12_000), t: T0 + 60_000 }, pt(2, 12_200), pt(3, 12_210)];
    // 12 km in a minute is 200 m/s: the anchor moves, nothing is counted; the 200 m step counts, the 10 m one doesn't.
    expect(distanceM(points)).toBeCloseTo(200, -1);
  });

  it.each([
    [50, [], ''],
    [12_345, [], '12 km on the recorded track'],
    [5_000, [700, 3_700], '5.0 km on the recorded track, including 2 gaps with no GPS (12m, 1h 02m) counted as a straight line'],
  ])('%d m reads %j', (m, gaps, text) => expect(travelText(m, gaps)).toBe(text));

  it.each([
    [42.4, '42s'],
    [125, '2m'],
    [3_900, '1h 05m'],
  ])('%d seconds read %j', (s, text) => expect(durationText(s)).toBe(text));
});

function still(name: string, over: Partial<JobFile> = {}): JobFile {
  return {
    path: `/shoot/CARD_A/DCIM/100CANON/${name}`, name, kind: 'still', captured: '2026:05:01 09:30:00', tzOffsetMinutes: null,
    camera: 'r5', position: null, place: null, tag: null, keywordsInFile: [], speechSummary: '', preview: '', hasSound: false,
    transcript: '', ...over,
  };
}

function jobOf(files: JobFile[], over: Partial<Job> = {}): Job {
  return { ...newJob(), folders: ['/shoot'], files, cameras: [{ id: 'r5', label: 'Canon EOS R5', serial: '', clockOffsetSeconds: null, clockMode: null }], ...over };
}

const record = (path: string, sizeMatches: boolean | null = true): [string, OffloadRecordView] => [
  path,
  { path, size: 1, algorithm: 'xxh64', hash: '1', hashedAt: null, tool: 'Quenwick', mhlFile: '', exists: true, sizeMatches },
];

function page(j: Job, records: [string, OffloadRecordView][] = []) {
  const { input } = reportInput(j, { records: new Map(records), version: '1.2.3', now: new Date(T0) });
  return { input, html: reportPage(input) };
}

describe('the shoot report page', () => {
  it('escapes texts from the job, and the embedded summary has no raw "<"', () => {
    const f = still('A<1>.JPG', { tag: { keywords: ['<b>'], caption: "Tom's <i>boat</i> & co", headline: '', rating: 3, approved: true, written: false, error: '' } });
    const { html } = page(jobOf([f], { reference: "<script>alert('x')</script>", client: 'A & B' }));
    expect(html).not.toContain('<script>alert');
    expect(html).toContain('&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;');
    expect(html).toContain('Tom&#39;s &lt;i&gt;boat&lt;/i&gt; &amp; co');
    expect(html).toContain('A &amp; B');
    const summary = /<script type="application\/json" id="quenwick-summary">([\s\S]*?)<\/script>/.exec(html)![1]!;
    expect(summary).not.toMatch(/[<>&]/);
    const parsed = JSON.parse(summary);
    expect(parsed).toMatchObject({ v: 1, app: 'Quenwick', version: '1.2.3', generated: new Date(T0).toISOString() });
    expect(parsed.days[0]).toMatchObject({ day: '2026-05-01', files: 1, stills: 1, clips: 0, cameras: ['Canon EOS R5'], offloaded: 0 });
  });

  it('files without a capture time give one "No date" section and no days in the summary', () => {
    const { input, html } = page(jobOf([still('A.JPG', { captured: '' })]));
    expect(input.days.map((d) => d.day)).toEqual(['No date']);
    expect(input.summary.days).toEqual([]);
    expect(html).toContain('<h2>No date</h2>');
    expect(html).not.toContain(' day</span>');
  });

  it('shows a RAW+JPEG pair once, under the RAW name with the JPEG extension as written', () => {
    const { input } = page(jobOf([still('IMG_1.CR3'), still('IMG_1.jpg'), still('IMG_2.JPG')]));
    expect(input.days[0]!.files.map((f) => f.fileName)).toEqual(['IMG_1.CR3 + jpg', 'IMG_2.JPG']);
    // The program's own pairs, when given, decide (a JPEG of another name, a same-name one left alone).
    const files = [still('IMG_1.CR3'), still('IMG_1.jpg'), still('IMG_2.JPG')];
    const paired = reportInput(jobOf(files), { records: new Map(), version: '', now: new Date(T0), pairs: [{ raw: files[0]!.path, jpeg: files[2]!.path }] });
    expect(paired.input.days[0]!.files.map((f) => f.fileName)).toEqual(['IMG_1.CR3 + JPG', 'IMG_1.jpg']);
  });

  it('says how much is in the offload checksum records, and shows cards only when there are several', () => {
    const a = still('A.JPG');
    const b = still('B.JPG', { path: '/shoot/CARD_B/DCIM/100CANON/B.JPG' });
    const all = page(jobOf([a, b]), [record(a.path), record(b.path)]).html;
    expect(all).toContain('<b>Recorded:</b> 2 stills · all in the offload checksum records');
    expect(all).toContain('<b>Cards:</b> CARD_A <span class="n">1</span>, CARD_B <span class="n">1</span>');
    expect(all).toContain('✓ offload');
    const some = page(jobOf([a, still('C.JPG')]), [record(a.path), record('/shoot/CARD_A/DCIM/100CANON/C.JPG', false)]).html;
    expect(some).toContain('<b>Recorded:</b> 2 stills · 1 in the offload checksum records');
    expect(some).not.toContain('<b>Cards:</b>');
    // One member with stills only gives no "By:".
    expect(some).not.toContain('<b>By:</b>');
  });

  it.each([
    ['a small PNG', `data:image/png;base64,${'A'.repeat(400)}`, true],
    ['an SVG', 'data:image/svg+xml;base64,PHN2Zz4=', true],
    ['a GIF', 'data:image/gif;base64,R0lGOD', false],
    ['a PNG over 512,000 bytes', `data:image/png;base64,${'A'.repeat(682_668)}`, false],
    ['not base64', 'data:image/png;base64,<x>', false],
  ])('the header takes %s or leaves it out', (_, logo, ok) => {
    expect(logoAccepted(logo)).toBe(ok);
    const { input } = reportInput(jobOf([still('A.JPG')]), { records: new Map(), version: '', now: new Date(T0), brand: { logo } });
    expect(reportPage(input).includes('<div class="brand"><img')).toBe(ok);
  });

  it.each([
    ['Ölfjord: day 2', 'lfjord day 2 shoot report.html'],
    ['ÖÅ', 'Quenwick shoot report.html'],
  ])('the job %j is saved as %j', (name, file) => expect(reportFileName(name)).toBe(file));
});

describe("the clips' lengths", () => {
  it('come from the clip scan and add up per day', () => {
    const clip = (name: string, durationSec: number) =>
      still(name, { kind: 'clip', clip: { durationSec } as ClipRecord });
    const { input, html } = page(jobOf([clip('A.MP4', 65.4), clip('B.MP4', 3725), clip('C.MP4', 0), still('D.JPG')]));
    expect(input.days[0]!.files.map((f) => [f.fileName, f.length, f.seconds])).toEqual([
      ['A.MP4', '1:05', 65.4],
      ['B.MP4', '1:02:05', 3725],
      ['C.MP4', undefined, undefined],
      ['D.JPG', undefined, undefined],
    ]);
    expect(input.summary.days[0]!.seconds).toBe(3790);
    expect(html).toContain('1:02:05');
  });
});

describe('the report input from the tracks the metadata part hands over', () => {
  const noon = Date.parse('2026-05-01T12:00:00Z');
  const at = (min: number, metresNorth: number) => ({ t: noon + min * 60_000, lat: 10 + north(metresNorth), lon: 20 });

  it('takes the longest crew member distance, the gaps of the main track, and the track summary', () => {
    const main = [at(0, 0), at(25, 3000)];
    const extras = {
      correctedTime: (f: JobFile) => (f.name === 'A.JPG' ? noon + 10 * 60_000 : noon + 5 * 3600_000),
      creditedCrewMember: (f: JobFile) => (f.name === 'A.JPG' ? 'Ana' : ''),
      tracks: () => ({
        main,
        crew: [{ member: 'Ana', points: [at(0, 0), at(10, 1000)] }, { member: 'Ben', points: [at(0, 0), at(20, 2000), at(40, 4000)] }],
        files: [{ name: 'main.gpx', points: main }, { name: 'old.gpx', points: [{ t: noon - 10 * 86_400_000, lat: 1, lon: 1 }] }],
      }),
    };
    const j = jobOf([still('A.JPG', { captured: '2026:05:01 12:10:00' }), still('B.JPG', { captured: '2026:05:01 17:00:00' })]);
    const { input } = reportInput(j, { records: new Map(), version: '', now: new Date(T0), extras });
    expect(input.days[0]!.travel).toBe('4.0 km on the recorded track, including a gap with no GPS (25m) counted as a straight line');
    expect(input.days[0]!.files.map((f) => f.by)).toEqual(['Ana', undefined]);
    expect(input.summary.days[0]).toMatchObject({
      onTrack: 1,
      trackFiles: 1,
      track: { points: 2, start: new Date(noon).toISOString(), end: new Date(noon + 25 * 60_000).toISOString() },
    });
  });
});

