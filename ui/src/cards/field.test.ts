import { describe, expect, it } from 'vitest';
import {
  boardRows,
  cameraCodeOf,
  dayCountsForCard,
  fieldChip,
  fieldNotes,
  labelKey,
  matchCard,
  notDownloadedText,
  readDayFile,
  recentDays,
  type CustodyRecord,
  type DayData,
  type VerifiedRow,
} from './field';

const T0 = Date.parse('2026-05-01T10:00:00Z');
const MIN = 60_000;

function gpx(waypoints: string): string {
  return `<?xml version="1.0"?><gpx xmlns="http://www.topografix.com/GPX/1/1" xmlns:q="urn:quenwick:field">${waypoints}</gpx>`;
}
const card = (time: string, fields: string) =>
  `<wpt lat="1" lon="2"><time>${time}</time><type>quenwick-log:card</type><extensions><q:custody>${fields}</q:custody></extensions></wpt>`;
const take = (clip: string, camera: string, reel: string) =>
  `<wpt lat="1" lon="2"><time>2026-05-01T09:00:00Z</time><type>quenwick-log:take-camera</type><extensions><take><id>${clip}</id><clip>${clip}</clip><camera>${camera}</camera><reel>${reel}</reel></take></extensions></wpt>`;

describe('reading a day file', () => {
  it('keeps valid card records sorted by time, takes, and card change notes', () => {
    const day = readDayFile(
      gpx(
        card('2026-05-01T12:00:00Z', '<q:id>c1</q:id><q:label> A001 </q:label><q:state>full</q:state><q:who>Ana</q:who><q:note></q:note>') +
          card('2026-05-01T08:00:00Z', '<q:id>c1</q:id><q:label>A001</q:label><q:state>inCamera</q:state><q:camera>CAM A</q:camera>') +
          card('2026-05-01T08:00:00Z', '<q:id>c2</q:id><q:label>B001</q:label><q:state>lost</q:state>') +
          card('not a time', '<q:id>c3</q:id><q:label>C001</q:label><q:state>full</q:state>') +
          card('2026-05-01T08:00:00Z', '<q:id></q:id><q:label>D001</q:label><q:state>full</q:state>') +
          '<wpt lat="1" lon="2"><time>2026-05-01T11:00:00Z</time><type> quenwick-log:card </type><name> Card A002 in </name></wpt>' +
          take('A001C001', 'A', 'A001'),
      ),
      'Ana',
    );
    expect(day.custody.map((r) => [r.id, r.state, r.label, r.camera, r.who, 'note' in r])).toEqual([
      ['c1', 'inCamera', 'A001', 'CAM A', undefined, false],
      ['c1', 'full', 'A001', undefined, 'Ana', false],
    ]);
    expect(day.cardChanges).toEqual([{ t: Date.parse('2026-05-01T11:00:00Z'), text: 'Card A002 in' }]);
    expect(day.takes).toEqual([{ dept: 'camera', name: 'A001C001', camera: 'A', reel: 'A001' }]);
  });

  it('gives nothing for a file that is not XML', () => {
    expect(readDayFile('<gpx><wpt>', 'Ana')).toEqual({ person: 'Ana', takes: [], custody: [], cardChanges: [] });
  });
});

describe('keys and codes', () => {
  const table = [{ code: 'A', model: 'FX6' }, { code: 'B', folder: 'CAMB' }];
  it.each([
    ['CAM B', 'B'],
    [' camera a ', 'A'],
    ['B CAM', 'B'],
    ['fx6', 'A'],
    ['camb', 'B'],
    ['C', undefined],
    ['Camera twelve', undefined],
  ])('camera text %j gives %j', (text, code) => expect(cameraCodeOf(text, table)).toBe(code));

  it('compares labels without extension, case and punctuation', () => {
    expect(labelKey(' a001_c002.mxf ')).toBe('A001C002');
    expect(labelKey('A-001')).toBe('A001');
  });
});

const day = (person: string, custody: Partial<CustodyRecord>[], takes: DayData['takes'] = [], cardChanges: DayData['cardChanges'] = []): DayData => ({
  person,
  takes,
  cardChanges,
  custody: custody.map((r) => ({ id: 'c1', label: 'A001', state: 'full', t: T0, ...r }) as CustodyRecord),
});

describe('matching a card', () => {
  const clips = [{ name: 'A001C001.MXF', first: T0 / 1000 - 3600, last: T0 / 1000 - 600 }];
  const table = [{ code: 'A' }, { code: 'B' }];
  const ops = [{ code: 'AN', name: 'Ana  Lima' }];

  it('votes camera, operator and reel from reports, logs and card changes', () => {
    const m = matchCard(
      { volumeName: 'A001', clips },
      [day('Ana Lima', [{ t: T0 - 3 * 3600_000, state: 'inCamera', camera: 'cam a', who: 'Ana Lima' }, { t: T0 }], [
        { dept: 'camera', name: 'A001C001', camera: 'A', reel: 'A001' },
      ], [{ t: T0, text: 'Card change' }])],
      table,
      ops,
    );
    expect(m).toMatchObject({ camera: 'A', operatorName: 'Ana Lima', operator: 'AN', reel: 'A001', warnings: [] });
    expect(m.custody).toMatchObject({ t: T0, person: 'Ana Lima' });
  });

  it('gives no camera when two cameras weigh the same', () => {
    const m = matchCard(
      { volumeName: 'X', clips: [...clips, { name: 'A001C002', first: 0, last: 1 }] },
      [day('Ana', [], [
        { dept: 'camera', name: 'A001C001', camera: 'A' },
        { dept: 'camera', name: 'A001C002', camera: 'B' },
      ])],
      table,
      [],
    );
    expect(m.camera).toBeUndefined();
    expect(m.operatorName).toBe('Ana');
  });

  it('passes over a log that starts more than 10 minutes after the last clip', () => {
    const lastEnd = clips[0]!.last * 1000;
    const cases: [number, boolean][] = [
      [lastEnd + 10 * MIN, true],
      [lastEnd + 11 * MIN, false],
    ];
    for (const [start, matched] of cases) {
      const m = matchCard({ volumeName: 'A001', clips }, [day('Ana', [{ t: start }])], table, []);
      expect(m.custody !== undefined).toBe(matched);
    }
  });

  it('takes one card that two day files log, and warns when two people label a card alike', () => {
    const m = matchCard(
      { volumeName: 'A001', clips, serialCamera: 'A' },
      [day('Ana', [{ t: T0 - 2 * 3600_000 }]), day('Ben', [{ id: 'c9', t: T0 - 3600_000, camera: 'CAM B' }])],
      table,
      [],
    );
    expect(m.custody).toMatchObject({ id: 'c9', person: 'Ben' });
    expect(m.warnings).toEqual([
      "Two cards are labelled A001 in Field: Ana's and Ben's. These files were shot on camera A, so the camera decides which.",
      "Field's card log says A001 was in camera B (Ben), but these files were shot on camera A. The sticker may be on the wrong card, or the card was moved between bodies: the files are what count, so the roll is named for camera A.",
    ]);
  });

  it('takes the same card id in two people\'s day files as one card, without a warning', () => {
    const m = matchCard({ volumeName: 'A001', clips }, [day('Ana', [{ t: T0 - 2 * 3600_000 }]), day('Ben', [{ t: T0 - 3600_000, state: 'withDIT' }])], table, []);
    expect(m.warnings).toEqual([]);
    expect(m.custody).toMatchObject({ state: 'withDIT', person: 'Ben' });
  });

  it('warns of clips the camera report names on the reel that are not on the card', () => {
    const takes = ['A001C001', 'A001C002', 'A001C003'].map((name) => ({ dept: 'camera' as const, name, reel: 'A001' }));
    const m = matchCard({ volumeName: 'A001', clips }, [day('Ana', [], takes)], [], []);
    expect(m.warnings).toEqual([
      "Ana's camera report names 3 clips on A001; 2 aren't on this card (A001C002, A001C003). Formatted early, deleted in camera, or a second card with the same label?",
    ]);
  });
});

describe('the card board', () => {
  const now = T0 + 3600_000;
  const verified = (over: Partial<VerifiedRow>): VerifiedRow => ({
    status: 'done', files: 12, verifiedEverywhere: 12, safe: true, volumeName: 'A001', rollPath: 'Day 1/A001',
    finished: new Date(T0).toISOString(), ...over,
  });

  it('shows a card of two day files once, with the later state and the earliest time as since', () => {
    const a = readDayFile(gpx(card('2026-05-01T08:00:00Z', '<q:id>c1</q:id><q:label>A001</q:label><q:state>inCamera</q:state><q:camera>A</q:camera>')), 'Ana');
    const b = readDayFile(gpx(card('2026-05-01T09:30:00Z', '<q:id>c1</q:id><q:label>A001</q:label><q:state>withDIT</q:state><q:who>Dee</q:who>')), 'Dee');
    const rows = boardRows([...b.custody, ...a.custody], [], now);
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({
      state: 'withDIT', who: 'Dee', person: 'Dee', steps: 2,
      since: Date.parse('2026-05-01T08:00:00Z'), t: Date.parse('2026-05-01T09:30:00Z'), here: '—',
    });
  });

  it.each([
    ['a safe verified offload', [verified({ evidence: { cameraModel: 'FX6', cameraSerial: '42' } })], 'Verified: Day 1/A001 · FX6 · serial 42 · 12 files', false],
    ['a verified offload without a model', [verified({ cardLabel: 'a-001', volumeName: 'UNTITLED' })], 'Verified: Day 1/A001', false],
    ['a verified copy not safe', [verified({ safe: false })], 'Copied, not Safe', false],
    ['an offload before the card was logged', [verified({ finished: new Date(T0 - 2 * 3600_000).toISOString() })], 'Formatted, never verified on this computer', true],
    ['a copy with a file not verified', [verified({ verifiedEverywhere: 11 })], 'Formatted, never verified on this computer', true],
  ])('a formatted card and %s', (_, history, here, problem) => {
    const rows = boardRows([{ id: 'c1', label: 'A001', state: 'formatted', t: T0 - MIN }, { id: 'c1', label: 'A001', state: 'full', t: T0 - 3600_000 }], history, now);
    expect(rows[0]).toMatchObject({ here, problem });
  });

  it('lists a formatted card for 3 days, then drops it', () => {
    const rec: CustodyRecord = { id: 'c1', label: 'A001', state: 'formatted', t: T0 };
    expect(boardRows([rec], [], T0 + 3 * 86_400_000)).toHaveLength(1);
    expect(boardRows([rec], [], T0 + 3 * 86_400_000 + 1)).toHaveLength(0);
  });

  it('reads the last 31 days and counts those not downloaded', () => {
    const days = [
      { day: '2026-05-01', path: '/f/a.gpx', downloaded: true },
      { day: '2026-04-01', path: '/f/b.gpx', downloaded: false },
      { day: '2026-03-31', path: '/f/c.gpx', downloaded: true },
    ];
    const got = recentDays(days, Date.parse('2026-05-02T01:00:00Z'));
    expect(got.read.map((d) => d.path)).toEqual(['/f/a.gpx']);
    expect(got.notDownloaded).toBe(1);
    expect(notDownloadedText(1)).toBe(
      "1 recent day in iCloud Drive isn't downloaded to this computer yet, so their card logs can't be read. Open the Quenwick Field folder in the file manager to download them.",
    );
    expect(notDownloadedText(2)).toMatch(/^2 recent days in iCloud Drive aren't/);
  });

  it("reads a day's takes only around the card's file times", () => {
    const first = Date.parse('2026-05-02T23:00:00Z') / 1000;
    expect(['2026-05-01', '2026-05-02', '2026-05-03', '2026-05-04'].map((d) => dayCountsForCard(d, first, first + 7200))).toEqual([true, true, true, true]);
    expect(dayCountsForCard('2026-04-30', first, null)).toBe(false);
    expect(dayCountsForCard('2026-05-02', null, null)).toBe(false);
  });
});

describe('what a source shows of its match', () => {
  const custody: CustodyRecord = { id: 'c1', label: 'A001', state: 'formatted', t: T0, who: 'Dee', person: 'Dee' };
  it('gives the Field chip, a warning once the card was copied', () => {
    expect(fieldChip({ custody })).toEqual({ text: 'Field: A001 · Formatted, back in kit · Dee', warn: true, tip: "Field card log on Dee's phone" });
    expect(fieldChip({ custody: { ...custody, state: 'full', who: undefined } })).toMatchObject({ text: 'Field: A001 · Out, not offloaded', warn: false });
    expect(fieldChip({})).toBeNull();
  });

  it('notes a card Field says was copied already, unless it is reused, then the warnings', () => {
    const when = new Date(T0).toLocaleString();
    expect(fieldNotes({ custody, warnings: ['W'] }, false)).toEqual([
      `Field's card log says A001 was already formatted, back in kit (Dee, ${when}). If it has been formatted since, this is a new card with the old label: fine. If not, it's being copied twice.`,
      'W',
    ]);
    expect(fieldNotes({ custody: { ...custody, state: 'verified', who: undefined }, warnings: [] }, false)).toEqual([
      `Field's card log says A001 was already verified on 2 drives (${when}). Copying it again here is fine; it just isn't the first copy.`,
    ]);
    expect(fieldNotes({ custody, warnings: [] }, true)).toEqual([]);
  });
});
