import { describe, expect, it } from 'vitest';
import { csvText, exportPath, filePrefix, fileUrl, gpsText, placeText, shotListText, xmlText } from './text';

describe('export texts', () => {
  it('write place, GPS and shot-list texts', () => {
    expect(placeText({ location: 'Masai Mara', area: '', region: 'Narok', country: 'Kenya' })).toBe('Masai Mara, Narok, Kenya');
    expect(placeText({ location: '', area: '', region: '', country: '' })).toBe('');
    expect([gpsText(-1.2921, 36.8219), gpsText(null, null)]).toEqual(['-1.29210, 36.82190', '']);
    expect(
      shotListText([
        { start: 2.4, end: 5.6, text: 'lion walks' },
        { start: 3599.5, end: 3725, text: 'pan' },
        { start: -1, end: 0, text: 'x' },
      ]),
    ).toBe('0:02\u20130:06 lion walks; 1:00:00\u20131:02:05 pan; 0:00\u20130:00 x');
  });

  it('write CSV with quoting, a byte-order mark when asked and CR LF after every record', () => {
    const rows = [
      ['Masai Mara, Kenya', 'say "hi"', 'two\nlines', ''],
      ['plain', 'cr\rhere', '', 'x'],
    ];
    expect(csvText(['A', 'B', 'C', 'D'], rows, true)).toBe('\uFEFFA,B,C,D\r\n"Masai Mara, Kenya","say ""hi""","two\nlines",\r\nplain,"cr\rhere",,x\r\n');
    expect(csvText(['A'], [], false)).toBe('A\r\n');
  });

  it('escape XML and drop the control characters XML refuses', () => {
    expect(xmlText('Tom & Jerry <b>"hi"</b> it\'s')).toBe('Tom &amp; Jerry &lt;b&gt;&quot;hi&quot;&lt;/b&gt; it\'s');
    expect(xmlText('a\u0000b\u0007c\u000bd\u000ce\u001ff\tg\nh\ri')).toBe('abcdef\tg\nh\ri');
  });

  it('percent-encode file URLs per segment', () => {
    expect(fileUrl('/Volumes/Card 1/#2 take.mov')).toBe('file:///Volumes/Card%201/%232%20take.mov');
    expect(fileUrl('/a/é?.mxf', 'localhost')).toBe('file://localhost/a/%C3%A9%3F.mxf');
  });

  it('name the files after the job, kept to safe characters', () => {
    expect(filePrefix('Kenya: Rift / 2025')).toBe('Kenya_Rift_2025');
    expect(filePrefix('')).toBe('Quenwick');
    expect(filePrefix('  ../../etc  ')).toBe('etc');
    expect(filePrefix('Ngorongoro Crater – Día 2')).toBe('Ngorongoro_Crater_Día_2');
    expect(exportPath('/x/exports/', '', 'shot-log.csv')).toBe('/x/exports/Quenwick_shot-log.csv');
    expect(exportPath('/x/exports', 'Kenya: Rift / 2025', 'shot-log.csv')).toBe('/x/exports/Kenya_Rift_2025_shot-log.csv');
  });
});
