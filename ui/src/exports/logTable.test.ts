import { describe, expect, it } from 'vitest';
import { isAle, readLog, tableLine } from './logTable';

describe('reading a log', () => {
  it('a CSV with a byte-order mark, quoted commas, doubled quotes and line breaks, blank rows dropped, cells trimmed', () => {
    const text = '\uFEFFClip, Scene ,Notes\r\nA001C003.mov,12,"wide, then ""push in""\nsecond line"\r\n , , \r\n\r\nA001C004.mov, 13 ,plain\n';
    const t = readLog('slate.csv', text);
    expect(t.columns).toEqual(['Clip', 'Scene', 'Notes']);
    expect(t.rows).toEqual([
      ['A001C003.mov', '12', 'wide, then "push in"\nsecond line'],
      ['A001C004.mov', '13', 'plain'],
    ]);
    expect(t.heading).toEqual({});
    expect(tableLine('slate.csv', t)).toBe('slate.csv: 2 rows, columns Clip, Scene, Notes.');
  });

  it.each([
    ['tab-separated: a TAB and no comma in the first line', 'Name\tScene\r\nA, B\t"4"\n\nC\t5\n', ['Name', 'Scene'], [['A, B', '"4"'], ['C', '5']]],
    ['a comma in the first line makes it CSV even with TABs', 'Name\tScene,Take\nA\t1,2\n', ['Name\tScene', 'Take'], [['A\t1', '2']]],
    ['a CR alone ends a CSV row', 'Name,Take\rA,1\rB,2', ['Name', 'Take'], [['A', '1'], ['B', '2']]],
  ])('%s', (_what, text, columns, rows) => {
    const t = readLog('log.txt', text);
    expect(t.columns).toEqual(columns);
    expect(t.rows).toEqual(rows);
  });

  it('an ALE with a short comment line before "Heading": heading values, the first column line, data rows', () => {
    const text = [
      'Exported by a slate app',
      ' Heading ',
      'FIELD_DELIM\tTABS',
      'FPS\t 23.976 ',
      'NOTE\ta\tb',
      '',
      'Column',
      'Name\tTape\tStart\tScene  \t',
      'ignored\tline',
      'Data',
      'A001C003\tA001\t10:00:00:00\t12',
      '   ',
      'A001C004\t A001 \t10:00:10:00\t',
    ].join('\r\n');
    expect(isAle('log.txt', text)).toBe(true);
    const t = readLog('log.txt', text);
    expect(t.heading).toEqual({ FIELD_DELIM: 'TABS', FPS: '23.976', NOTE: 'a\tb' });
    expect(t.columns).toEqual(['Name', 'Tape', 'Start', 'Scene']);
    expect(t.rows).toEqual([
      ['A001C003', 'A001', '10:00:00:00', '12'],
      ['A001C004', 'A001', '10:00:10:00', ''],
    ]);
  });

  it('an ALE is told by its name too, and a "Heading" past the first 200 characters does not make one', () => {
    expect(isAle('REPORT.ALE', 'Name,Take\n')).toBe(true);
    expect(isAle('report.csv', `${'x'.repeat(210)}\nHeading\n`)).toBe(false);
  });

  it.each([
    ['an empty file', 'empty.csv', ''],
    ['blank lines only', 'blank.csv', '\uFEFF\r\n , \r\n'],
    ['an ALE without a Column section', 'sound.ale', 'Heading\nFPS\t25\nData\nA\tB\n'],
  ])('%s has no column names', (_what, name, text) => {
    expect(() => readLog(name, text)).toThrow(`${name} has no column names.`);
  });
});
