import { describe, expect, it } from 'vitest';
import { chooseMapping, fits, PRESET_MAPPINGS, savedMappingsOf, savedMappingsText, withSaved, type LogMapping } from './logMapping';
import { applyLine, isCircled, matchLog, sceneWithShot, unmatchedNotice, unmatchedText, withMatch, type LogClip } from './logMatch';
import type { LogTable } from './logTable';

const clip = (path: string, over: Partial<LogClip> = {}): LogClip => ({ path, reel: null, timecode: null, fpsNum: 25, fpsDen: 1, ...over });
const table = (columns: string[], rows: string[][], heading: Record<string, string> = {}): LogTable => ({ columns, rows, heading });
const byClip = (fields: LogMapping['fields']): LogMapping => ({ name: '', match: 'clip', clipColumn: 'Clip', fields });

describe('choosing a mapping', () => {
  const saved: LogMapping = { name: 'MovieSlate', match: 'clip', clipColumn: 'Clip', fields: { scene: 'Scene', take: 'Take', circled: 'Circled' } };

  it('a saved mapping whose columns the table has comes before the presets', () => {
    const t = table(['Clip', 'Scene', 'Take', 'Circled', 'Notes'], []);
    expect(fits(PRESET_MAPPINGS[1]!, t)).toBe(true);
    expect(chooseMapping([saved], t)?.name).toBe('MovieSlate');
  });

  it.each([
    [['Name', 'Scene', 'Take', 'Circled', 'Comments'], 'Quenwick Field camera report (ALE)'],
    [['Clip', 'Scene', 'Take', 'Circled', 'Notes'], 'Quenwick Field camera report (CSV)'],
    [['File', 'Scene', 'Take', 'Circled', 'Notes', 'Species'], 'Quenwick Field sound report (CSV)'],
    [['File', 'Scene', 'Take', 'Circled', 'Notes'], null],
    [['Clip', 'Scene'], null],
  ])('columns %j choose %s', (columns, name) => {
    expect(chooseMapping([], table(columns, []))?.name ?? null).toBe(name);
  });

  it('a time-code mapping needs both its roll and its time-code column', () => {
    const tc: LogMapping = { name: 'tc', match: 'tc', tapeColumn: 'Tape', tcColumn: 'Start', fields: {} };
    expect(fits(tc, table(['Tape', 'Start'], []))).toBe(true);
    expect(fits(tc, table(['Tape'], []))).toBe(false);
    expect(fits({ ...tc, tcColumn: undefined }, table(['Tape', 'Start'], []))).toBe(false);
  });

  it('saving replaces the mapping of that name and keeps the list sorted; the file has one space of indentation', () => {
    const a: LogMapping = { name: 'ZoeLog', match: 'source', sourceColumn: 'File', fields: { take: 'Tk' } };
    const list = withSaved([a, saved], { ...saved, fields: { scene: 'Sc' } }, '  MovieSlate ')!;
    expect(list.map((m) => m.name)).toEqual(['MovieSlate', 'ZoeLog']);
    expect(list[0]!.fields).toEqual({ scene: 'Sc' });
    expect(withSaved(list, saved, '   ')).toBeNull();
    const text = savedMappingsText([list[1]!, list[0]!]);
    expect(text).toBe(
      '[\n {\n  "name": "MovieSlate",\n  "match": "clip",\n  "clipColumn": "Clip",\n  "fields": {\n   "scene": "Sc"\n  }\n },\n' +
        ' {\n  "name": "ZoeLog",\n  "match": "source",\n  "sourceColumn": "File",\n  "fields": {\n   "take": "Tk"\n  }\n }\n]',
    );
    expect(savedMappingsOf(text)).toEqual(list);
  });

  it.each([null, '', 'not json', '{"name":"x"}', '[{"name":"x","match":"nearest","fields":{}}, 3]'])('the saved file %j gives no mappings', (text) => {
    expect(savedMappingsOf(text)).toEqual([]);
  });
});

describe('matching rows to clips', () => {
  it('by clip name without extension or capitals; a name two clips share matches neither; empty cells match nothing', () => {
    const clips = [clip('/card/A001C003_230101_R1AB.MOV'), clip('/a/B001C001.mov'), clip('/b/B001C001.MXF')];
    const t = table(['Clip', 'Scene'], [['A001C003_230101_R1AB.mov', '1'], ['b001c001', '2'], ['', '3'], ['C:\\Card\\A001C003_230101_R1AB.mov', '4'], ['', '']]);
    const m = matchLog(t, byClip({ scene: 'Scene' }), clips);
    expect([...m.details]).toEqual([['/card/A001C003_230101_R1AB.MOV', { scene: '4' }]]);
    expect(m.unmatched).toEqual([
      { row: 2, text: 'b001c001\t2' },
      { row: 3, text: '\t3' },
    ]);
    expect(applyLine('slate.csv', m)).toBe('slate.csv: 1 clip matched, 2 rows not matched.');
  });

  it('by source file, against sound files as against clips', () => {
    const m = matchLog(table(['File', 'Take'], [['S001.wav', '3']]), { name: '', match: 'source', sourceColumn: 'File', fields: { take: 'Take' } }, [
      clip('/sound/S001.WAV'),
    ]);
    expect(m.details.get('/sound/S001.WAV')).toEqual({ take: '3' });
  });

  it('by roll and start within one frame, at the clip\'s rate, else the log\'s FPS, else 25', () => {
    const mapping: LogMapping = { name: '', match: 'tc', tapeColumn: 'Tape', tcColumn: 'Start', fields: { take: 'Take' } };
    const clips = [
      clip('/a/one.mov', { reel: ' a001 ', timecode: '10:00:00:00' }),
      clip('/a/three.mov', { reel: 'A001', timecode: '10:00:00:03' }),
      clip('/a/other-roll.mov', { reel: 'A002', timecode: '10:00:00:01' }),
      clip('/a/no-rate.mov', { reel: 'B001', timecode: '01:00:00:00', fpsNum: 0, fpsDen: 0 }),
      clip('/a/no-tc.mov', { reel: 'C001' }),
      clip('/a/d-early.mov', { reel: 'D001', timecode: '10:00:00:00' }),
      clip('/a/d-late.mov', { reel: 'D001', timecode: '10:00:00:02' }),
    ];
    const rows = [
      ['A001', '10:00:00:01', '1'],
      ['D001', '10:00:00:01', '2'],
      ['b001', '00:59:59:29', '3'],
      ['C001', '00:00:00:00', '4'],
      ['', '10:00:00:00', '5'],
    ];
    const m = matchLog(table(['Tape', 'Start', 'Take'], rows, { FPS: '29.97' }), mapping, clips);
    // 10:00:00:01 on roll D001 lies within a frame of both its clips' starts, so it names neither.
    expect([...m.details]).toEqual([
      ['/a/one.mov', { take: '1' }],
      ['/a/no-rate.mov', { take: '3' }],
    ]);
    expect(m.unmatched.map((u) => u.row)).toEqual([2, 4, 5]);
    // Without the log's FPS the rate-less clip is read at 25, and 29 frames is no frame count at that rate's second.
    expect(matchLog(table(['Tape', 'Start', 'Take'], rows), mapping, clips).details.has('/a/no-rate.mov')).toBe(false);
  });
});

describe('the details of a row', () => {
  it.each([
    ['12', 'a', '12A'],
    ['12', 'bc', '12BC'],
    ['12', 'pickup', '12 pickup'],
    ['12', '2', '12 2'],
    ['', 'a', 'a'],
    ['12', '', '12'],
  ])('scene %j with shot %j is %j', (scene, shot, out) => expect(sceneWithShot(scene, shot)).toBe(out));

  it.each([
    ['✓', true], ['✔', true], ['Good', true], [' YES ', true], ['x', true], ['*', true], ['1', true], ['circle', true], ['OK', true],
    ['no', false], ['', false], ['0', false], ['maybe', false],
  ])('a circled cell %j is %s', (cell, circled) => expect(isCircled(cell)).toBe(circled));

  it('every field from its column; circled left unset without a circled column; two rows for one clip add up', () => {
    const mapping = byClip({ scene: 'Scene', shot: 'Shot', take: 'Take', description: 'Desc', comments: 'Notes', circled: 'Circled', keywords: 'Keys' });
    const columns = ['Clip', 'Scene', 'Shot', 'Take', 'Desc', 'Notes', 'Circled', 'Keys'];
    const rows = [
      ['A.mov', '12', 'a', '1', 'Lion at the water', 'soft focus', 'Good', 'lion; water, ,dusk'],
      ['A.mov', '', '', '2', '', '', 'no', ''],
      ['B.mov', '', '', '', '', 'only a note', '', ''],
    ];
    const m = matchLog(table(columns, rows), mapping, [clip('/c/A.mov'), clip('/c/B.mov')]);
    expect(m.details.get('/c/A.mov')).toEqual({ scene: '12A', take: '2', notes: 'Lion at the water | soft focus', circled: false, keywords: ['lion', 'water', 'dusk'] });
    expect(m.details.get('/c/B.mov')).toEqual({ notes: 'only a note', circled: false });
    const plain = matchLog(table(columns, rows), byClip({ comments: 'Notes' }), [clip('/c/B.mov')]);
    expect(plain.details.get('/c/B.mov')).toEqual({ notes: 'only a note' });
  });

  it('applying replaces a matched clip\'s details as a whole and keeps the others', () => {
    const m = matchLog(table(['Clip', 'Take'], [['A', '3']]), byClip({ take: 'Take' }), [clip('/c/A.mov'), clip('/c/B.mov')]);
    expect(withMatch({ '/c/A.mov': { scene: '9', take: '1' }, '/c/B.mov': { scene: '4' } }, m)).toEqual({
      '/c/A.mov': { take: '3' },
      '/c/B.mov': { scene: '4' },
    });
  });

  it('the unmatched rows: the notice lists the first 8, cut at 120 characters; the clipboard gets every one', () => {
    const rows = Array.from({ length: 10 }, (_, i) => [`X${i}`, 'n'.repeat(130)]);
    const m = matchLog(table(['Clip', 'Notes'], rows), byClip({}), [clip('/c/A.mov')]);
    const notice = unmatchedNotice(m)!;
    expect(notice.title).toBe("10 rows didn't match a clip in this job.");
    expect(notice.rows).toHaveLength(8);
    expect(notice.rows[0]).toBe(`Row 1: ${`X0\t${'n'.repeat(130)}`.slice(0, 120)}`);
    expect(unmatchedText(m).split('\n')).toHaveLength(10);
    expect(unmatchedText(m).split('\n')[9]).toBe(`10\tX9\t${'n'.repeat(130)}`);
    expect(unmatchedNotice(matchLog(table(['Clip'], [['A']]), byClip({}), [clip('/c/A.mov')]))).toBeNull();
  });
});
