import { describe, expect, it } from 'vitest';
import type { CameraGroup } from '../core/job';
import { csvFileName, filesCsv, guardFormula, utcTime } from './csv';
import { file } from './testdata/jobFiles';

const cameras: CameraGroup[] = [
  { id: 'a', label: 'Leica SL2', serial: '', clockOffsetSeconds: 3600 + 5 * 60 + 9, clockMode: 'track' },
  { id: 'n', label: 'No clock', serial: '', clockOffsetSeconds: null, clockMode: null },
];

const rows = (csv: string) => csv.slice(1).split('\r\n');

describe('CSV export', () => {
  it('starts with a byte order mark, ends every row with CR LF and quotes what needs it', () => {
    const csv = filesCsv(
      [
        file({
          name: 'Kruger, day 1.iiq',
          path: '/shoot/Kruger, day 1.iiq',
          position: { lat: -24.1234567, lon: 31.5, source: 'camera' },
          tag: { keywords: ['lion', 'dusk'], caption: 'The "big" male', headline: '', rating: 4, approved: true, written: true, error: '' },
        }),
      ],
      cameras,
    );
    expect(csv.startsWith('\uFEFFFile Name,Folder,Camera,')).toBe(true);
    expect(csv.endsWith('\r\n')).toBe(true);
    const [, row, tail] = rows(csv);
    expect(tail).toBe('');
    expect(row).toBe(
      '"Kruger, day 1.iiq",/shoot,Leica SL2,2024:05:01 09:30:00,2024-05-01 10:35:09 UTC,-24.123457,31.500000,From the camera,,lion; dusk,"The ""big"" male",4,Saved,,',
    );
  });

  it('guards text cells against spreadsheet formulas but leaves the numbers alone', () => {
    expect(['=1+1', '+49 30', '-x', '@SUM(A1)', '\tx', '\rx', 'fine', ''].map(guardFormula)).toEqual([
      "'=1+1",
      "'+49 30",
      "'-x",
      "'@SUM(A1)",
      "'\tx",
      "'\rx",
      'fine',
      '',
    ]);
    const csv = filesCsv(
      [
        file({
          name: '=HYPERLINK("x").jpg',
          path: '/shoot/DCIM/=HYPERLINK("x").jpg',
          camera: 'n',
          position: { lat: -33.9, lon: -18.4, source: 'saved' },
          tag: { keywords: ['@home'], caption: '-dash', headline: '+plus', rating: -1, approved: false, written: false, error: '' },
          speechSummary: '=cmd',
        }),
      ],
      cameras,
    );
    const row = rows(csv)[1];
    expect(row).toBe(
      `"'=HYPERLINK(""x"").jpg",/shoot/DCIM,No clock,2024:05:01 09:30:00,,-33.900000,-18.400000,Saved,,'@home,'-dash,-1,Not approved,'=cmd,'+plus`,
    );
  });

  it('applies the protection of sensitive places to the coordinates', () => {
    const f = file({ name: 'rhino.iiq', position: { lat: -24.123, lon: 31.456, source: 'camera' } });
    const rounded = rows(filesCsv([f], cameras, (_f, p) => ({ lat: Math.round(p.lat * 10) / 10, lon: Math.round(p.lon * 10) / 10 })))[1];
    expect(rounded.split(',').slice(5, 7)).toEqual(['-24.100000', '31.500000']);
    const removed = rows(filesCsv([f], cameras, () => null))[1];
    expect(removed.split(',').slice(5, 7)).toEqual(['', '']);
  });

  it('corrects the capture time by the file zone, else the camera clock', () => {
    expect(utcTime(file({ name: 'x', tzOffsetMinutes: 120 }), cameras[0])).toBe('2024-05-01 07:30:00 UTC');
    expect(utcTime(file({ name: 'x', captured: '2024:01:01 00:30:00' }), cameras[0])).toBe('2024-01-01 01:35:09 UTC');
    expect(utcTime(file({ name: 'x' }), cameras[1])).toBe('');
    expect(utcTime(file({ name: 'x', captured: '' , tzOffsetMinutes: 0}), undefined)).toBe('');
  });

  it.each([
    ['Kruger 2024', 'Kruger 2024 files.csv'],
    ['  Sabi/Sand: day 2 ', 'SabiSand day 2 files.csv'],
    ['Île-de-France_v1.2', 'Île-de-France_v1.2 files.csv'],
    ['/:*?"<>|', 'Quenwick files.csv'],
    ['', 'Quenwick files.csv'],
  ])('names the list for "%s"', (name, want) => {
    expect(csvFileName(name)).toBe(want);
  });
});
