import { describe, expect, it } from 'vitest';
import { cameraLabel, offsetMinutes } from './scan';

describe('camera labels and zones', () => {
  it.each([
    ['Canon', 'Canon EOS R5', '', 'Canon EOS R5'],
    ['NIKON CORPORATION', 'NIKON Z 9', '123', 'NIKON Z 9 (body 123)'],
    ['SONY', 'ILCE-7M4', '', 'SONY ILCE-7M4'],
    ['', '', '', 'Unknown camera'],
  ])('%s / %s / %s gives %s', (make, model, serial, label) => {
    expect(cameraLabel(make, model, serial)).toBe(label);
  });

  it('reads offsets east and west of UTC, and nothing else', () => {
    expect([offsetMinutes('+02:00'), offsetMinutes('-05:30'), offsetMinutes('Z'), offsetMinutes(null)]).toEqual([120, -330, null, null]);
  });
});
