import { describe, expect, it } from 'vitest';
import { releaseText, resolveCsv, shotLogCsv } from './shotlog';
import { exportRecord } from './testdata/clips';

/** The CSV's rows as cells (a small reader of the quoting the writer uses). */
function cells(csv: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = '';
  let quoted = false;
  for (let i = csv.charCodeAt(0) === 0xfeff ? 1 : 0; i < csv.length; i++) {
    const ch = csv[i]!;
    if (quoted) {
      if (ch === '"' && csv[i + 1] === '"') (cell += '"'), i++;
      else if (ch === '"') quoted = false;
      else cell += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === ',') row.push(cell), (cell = '');
    else if (ch === '\r' && csv[i + 1] === '\n') row.push(cell), rows.push(row), (row = []), (cell = ''), i++;
    else cell += ch;
  }
  return rows;
}

const byColumn = (csv: string) => {
  const [head, ...rows] = cells(csv);
  return rows.map((r) => Object.fromEntries(head!.map((h, i) => [h, r[i]])));
};

const lion = exportRecord({
  path: '/m/Card 1/A001.mov',
  keywords: ['Masai Mara, Kenya', 'lion'],
  description: '=HYPERLINK("http://x")',
  lat: -1.4061,
  lon: 35.0112,
  location: 'Masai Mara',
  country: 'Kenya',
  copyright: '© 2025 Ann Lee',
  rating: 4,
  shots: [{ start: 2, end: 5, text: 'lion walks' }],
  releases: { model: { status: 'MR-UMR', ids: ['R1', 'R2'] }, property: { status: 'PR-LPR', ids: ['P1'] } },
});
const untimed = exportRecord({ path: '/m/Card 1/-A002.mov', timecode: null, frames: 250, width: 0, height: 0, take: '3' });

describe('the shot log', () => {
  it('has a byte-order mark, its columns, and time codes only for clips that have one', () => {
    const csv = shotLogCsv([lion, untimed]);
    expect(csv.startsWith('\uFEFFFile Name,Folder,Camera,Date and time (camera clock),Start TC,End TC,Duration,')).toBe(true);
    expect(csv.endsWith('\r\n')).toBe(true);
    const [a, b] = byColumn(csv);
    expect(Object.keys(a!)).toHaveLength(35);
    expect([a!['Start TC'], a!['End TC'], a!.Duration, a!.Resolution, a!['Frame rate']]).toEqual(['01:00:00:00', '01:00:04:00', '00:00:04:00', '1920x1080', '25']);
    expect([b!['Start TC'], b!['End TC'], b!.Duration, b!.Resolution, b!.Take]).toEqual(['', '', '00:00:10:00', '', '3']);
  });

  it('keeps a keyword with a comma whole, guards formulas and leaves numbers as numbers', () => {
    const csv = shotLogCsv([lion, untimed]);
    expect(csv).toContain(',"Masai Mara, Kenya; lion",');
    const [a, b] = byColumn(csv);
    expect([a!.Description, a!.Latitude, a!.Longitude, a!.Rating, b!['File Name'], b!.Rating]).toEqual(["'=HYPERLINK(\"http://x\")", '-1.406100', '35.011200', '4', "'-A002.mov", '']);
    expect([a!['Shot list'], a!['Model release'], a!['Property release']]).toEqual(['0:02\u20130:05 lion walks', 'Signed: R1, R2', 'Incomplete: P1']);
  });

  it('says whether releases are signed', () => {
    expect([releaseText(null), releaseText({ status: 'PR-UPR', ids: [] }), releaseText({ status: 'MR-LMR', ids: ['a'] })]).toEqual(['', 'Signed: ', 'Incomplete: a']);
  });
});

describe('the Resolve metadata CSV', () => {
  it('has 8 columns, and the scene, take and reel columns only when a clip has one', () => {
    expect(cells(resolveCsv([lion]))[0]).toEqual(['File Name', 'Clip Directory', 'Start TC', 'End TC', 'Keywords', 'Description', 'Comments', 'Shot']);
    const [head, , second] = cells(resolveCsv([lion, untimed]));
    expect(head).toEqual(['File Name', 'Clip Directory', 'Start TC', 'End TC', 'Keywords', 'Description', 'Comments', 'Shot', 'Take']);
    expect(second).toEqual(['-A002.mov', '/m/Card 1', '', '', '', '', '', '', '3']);
  });

  it('keeps its cells as Resolve reads them: no mark, no apostrophes, keywords without commas', () => {
    const csv = resolveCsv([lion]);
    expect(csv.startsWith('File Name,')).toBe(true);
    expect(cells(csv)[1]).toEqual([
      'A001.mov',
      '/m/Card 1',
      '01:00:00:00',
      '01:00:04:00',
      'Masai Mara Kenya,lion',
      '=HYPERLINK("http://x")',
      'Masai Mara, Kenya. GPS -1.40610, 35.01120. © 2025 Ann Lee. Shots: 0:02\u20130:05 lion walks',
      'Masai Mara',
    ]);
  });
});
