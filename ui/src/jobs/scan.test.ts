import { describe, expect, it } from 'vitest';
import type { PhotoRecord } from '../bridge/commands';
import { cameraLabel, offsetMinutes, withNativeGps } from './scan';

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

describe("the cameras' own positions", () => {
  const rec = (path: string, over: Partial<PhotoRecord> = {}): PhotoRecord => ({
    path, fileName: path, make: '', model: '', serial: '', captured: null, tzOffset: null, lat: 1, lon: 2, keywords: [], caption: null, hasBackup: false, sidecar: null, ...over,
  });

  it('are remembered as first seen, never from a file this job wrote into, nor from a sidecar in sidecar mode', () => {
    const first = withNativeGps(undefined, [rec('/a'), rec('/b', { lat: null, lon: null }), rec('/c', { hasBackup: true }), rec('/d', { sidecar: '/d.xmp' })], true);
    expect(first).toEqual([['/a', { lat: 1, lon: 2 }]]);
    // A later scan changes nothing known, and adds what is new.
    expect(withNativeGps(first, [rec('/a', { lat: 5, lon: 5 }), rec('/b', { lat: 3, lon: 4 })], false)).toEqual([
      ['/a', { lat: 1, lon: 2 }],
      ['/b', { lat: 3, lon: 4 }],
    ]);
    expect(withNativeGps(first, [rec('/d', { sidecar: '/d.xmp' })], false)).toEqual([['/a', { lat: 1, lon: 2 }], ['/d', { lat: 1, lon: 2 }]]);
  });
});
