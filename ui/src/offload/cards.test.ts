import { describe, expect, it } from 'vitest';
import { cameraLine, cameraOf, cleanSerial, earlierOffload, equalOrUnder, trimSeen } from './cards';

describe('cards', () => {
  it.each([
    ['  A123 ', 'A123'],
    ['0000', ''],
    ['0 0 0 0', ''],
    ['12 200 3 44', ''],
    ['12 200 3', '12 200 3'],
    ['', ''],
  ])('serial %j reads as %j', (raw, clean) => expect(cleanSerial(raw)).toBe(clean));

  it('takes the first camera in kind order and writes its line', () => {
    const cam = cameraOf([
      { kind: 'sound', file: 'a.wav', make: 'Zoom', model: 'F8', serial: '9' },
      { kind: 'still', file: 'DCIM/100/IMG_1.JPG', make: 'Canon', model: 'Canon EOS R5', serial: '0 0 0 0' },
      { kind: 'clip', file: 'x.mov', make: '', model: '', serial: '' },
    ]);
    expect(cam).toEqual({ make: 'Canon', model: 'Canon EOS R5', serial: '', file: 'DCIM/100/IMG_1.JPG' });
    expect(cameraLine(cam!)).toBe('Canon EOS R5, no serial number in the file (read from IMG_1.JPG)');
    expect(cameraLine({ make: 'Sony', model: 'FX6', serial: '55', file: '' })).toBe('Sony FX6, serial 55');
    expect(cameraLine({ make: '', model: '', serial: '55', file: '' })).toBe('A camera, serial 55');
  });

  // A card of stills and a clip made in software: the clip's encoder tag is no camera.
  it.each([
    ['an encoder-only clip yields to a still that names the body', [
      { kind: 'clip', file: 'MVI_0201.MP4', make: '', model: 'Lavf59.27.100', serial: '' },
      { kind: 'still', file: 'DCIM/IMG_0001.JPG', make: 'Canon', model: 'Canon EOS R5', serial: '0123456' },
    ], 'Canon EOS R5, serial 0123456 (read from IMG_0001.JPG)'],
    ['a clip naming its body keeps the kind order', [
      { kind: 'clip', file: 'A001.MOV', make: 'Sony', model: 'FX6', serial: '' },
      { kind: 'still', file: 'IMG_0001.JPG', make: 'Canon', model: 'Canon EOS R5', serial: '0123456' },
    ], 'Sony FX6, no serial number in the file (read from A001.MOV)'],
    ['a DJI encoder names its make', [
      { kind: 'clip', file: 'DJI_0001.MP4', make: 'DJI', model: 'FC3582', serial: '' },
      { kind: 'still', file: 'IMG_0001.JPG', make: 'Canon', model: 'Canon EOS R5', serial: '1' },
    ], 'DJI FC3582, no serial number in the file (read from DJI_0001.MP4)'],
    ['with no body anywhere the first kind stays', [
      { kind: 'clip', file: 'cut.mp4', make: '', model: 'Lavf59.27.100', serial: '' },
      { kind: 'sound', file: 'a.wav', make: '', model: 'Recorder', serial: '' },
    ], 'Lavf59.27.100, no serial number in the file (read from cut.mp4)'],
  ])('%s', (_, list, line) => expect(cameraLine(cameraOf(list)!)).toBe(line));

  it('earlier offloads: reuse for same and grown, a new roll when changed', () => {
    const row = { id: 'x', started: '2026-03-11T10:00:00Z', rollPath: '2026-03-11/A001_01', safe: true };
    const grown = earlierOffload({ row, relation: { kind: 'grown', added: ['a', 'b'] } }, true);
    expect(grown?.reuse).toBe(true);
    expect(grown?.text).toMatch(/^This card was offloaded .+ as 2026-03-11\/A001_01\. 2 new files since then: only those are copied; the rest are checked\.$/);
    const changed = earlierOffload({ row, relation: { kind: 'changed', gone: ['a'], changed: [], added: ['b', 'c'] } }, false);
    expect(changed?.reuse).toBe(false);
    expect(changed?.text).toContain('This folder was offloaded');
    expect(changed?.text).toContain('(1 gone, 2 new)');
    const unfinished = earlierOffload({ row: { ...row, safe: false, notSafeBecause: ['one drive failed'] }, relation: { kind: 'same' } }, true);
    expect(unfinished?.text).toContain("but that offload didn't finish: one drive failed Copying again");
    // A run that ended but fell short of Safe to format is never said not to have finished.
    const short = earlierOffload({ row: { ...row, status: 'done', safe: false, notSafeBecause: ['Only 1 separate copy; 2 are needed.'] }, relation: { kind: 'same' } }, true);
    expect(short?.text).toMatch(/but it wasn't Safe to format: Only 1 separate copy; 2 are needed\. Copying again into the same folders checks every copy/);
    expect(short?.text).not.toContain("didn't finish");
    expect(earlierOffload(undefined, true)).toBeUndefined();
  });

  it('paths and the seen set', () => {
    expect(equalOrUnder('/media/u/D/x', '/media/u/D/')).toBe(true);
    expect(equalOrUnder('/media/u/DX', '/media/u/D')).toBe(false);
    expect([...trimSeen(new Set(['/a', '/b', '/c']), ['/a'], ['/c'])]).toEqual(['/a', '/c']);
  });
});
