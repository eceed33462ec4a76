import { describe, expect, it } from 'vitest';
import { emptyJob, type JobFile } from '../core/job';
import { placeGroupRows, placeLine, thumbFiles } from './placeGroups';

function file(path: string, kind: 'still' | 'clip', preview = ''): JobFile {
  return {
    path, name: path.slice(path.lastIndexOf('/') + 1), kind, captured: '', tzOffsetMinutes: null, camera: 'c', position: null, place: null,
    tag: null, keywordsInFile: [], speechSummary: '', preview, hasSound: false, transcript: '',
  };
}

describe('place groups of the credits step', () => {
  const camp = { country: 'Kenya', countryCode: 'KE', state: 'Narok', city: '', location: 'Mara Camp' };
  const town = { country: 'Kenya', countryCode: 'KE', state: 'Nairobi', city: 'Nairobi', location: '' };
  const j = {
    ...emptyJob(),
    files: [file('/a/1.CR3', 'still', '/p/1.jpg'), file('/a/2.CR3', 'still'), file('/a/3.mov', 'clip'), file('/a/4.CR3', 'still', '/p/4.jpg'),
      file('/a/5.CR3', 'still', '/p/5.jpg'), file('/a/6.mov', 'clip'), file('/a/7.CR3', 'still', '/p/7.jpg')],
    leftOut: ['/a/7.CR3'],
    kept: {
      placeGroups: { t: town, c: camp, empty: camp, bad: 'x' },
      photoPlace: { '/a/1.CR3': 't', '/a/2.CR3': 'c', '/a/3.mov': 'c', '/a/4.CR3': 'c', '/a/5.CR3': 'c', '/a/6.mov': 'c', '/a/7.CR3': 't' },
    },
  };
  it('rows with files, largest first, without left-out files', () => {
    const rows = placeGroupRows(j);
    expect(rows.map((r) => [r.key, r.files.length])).toEqual([['c', 5], ['t', 1]]);
    expect(placeLine(rows[0]!.place)).toBe('Mara Camp, Narok, Kenya');
    expect(placeLine(rows[1]!.place)).toBe('Nairobi, Nairobi, Kenya');
  });
  it('up to three files with a picture or a clip', () => {
    expect(thumbFiles(placeGroupRows(j)[0]!).map((f) => f.path)).toEqual(['/a/3.mov', '/a/4.CR3', '/a/5.CR3']);
  });
});
