import { describe, expect, it } from 'vitest';
import type { ClipRecord, PhotoRecord } from '../bridge/commands';
import { cameraLabel, filesFromScan, offsetMinutes, withNativeGps } from './scan';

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

describe('clips among the files', () => {
  const clip = (path: string, fields: Partial<ClipRecord> = {}): ClipRecord => ({
    path, fileName: path.split('/').pop()!, make: 'DJI', model: 'FC3582', serial: '', captured: '2024:05:06 10:11:12', tzOffset: null,
    lat: null, lon: null, durationSec: 12, fpsNum: 30000, fpsDen: 1001, frames: 360, width: 3840, height: 2160, timecode: null,
    hasAudio: true, audioChannels: 2, audioRate: 48000, srtTrack: [], rawFormat: null, proxy: null, reel: null, audioOnly: false,
    scene: null, take: null, soundNote: null, circled: false, tracks: [], recordFps: null, roughGps: null, ...fields,
  });
  const still: PhotoRecord = {
    path: '/d/IMG_1.JPG', fileName: 'IMG_1.JPG', make: 'DJI', model: 'FC3582', serial: '', captured: '2024:05:06 10:00:00',
    tzOffset: null, lat: null, lon: null, keywords: [], caption: null, hasBackup: false, sidecar: null,
  };

  it('become clip files carrying their records, beside the stills of their camera, the last of one path winning', () => {
    const first = clip('/d/DJI_0001.MP4');
    const last = clip('/d/DJI_0001.MP4', { lat: 22.5, lon: 113.9, tzOffset: '+08:00' });
    const { files, cameras } = filesFromScan([still], [first, clip('/d/Z.WAV', { make: '', model: 'MixPre', audioOnly: true, hasAudio: true }), last]);
    expect(files.map((f) => [f.name, f.kind])).toEqual([
      ['IMG_1.JPG', 'still'],
      ['DJI_0001.MP4', 'clip'],
      ['Z.WAV', 'clip'],
    ]);
    const drone = files[1]!;
    expect(drone.clip).toBe(last);
    expect(drone.position).toEqual({ lat: 22.5, lon: 113.9, source: 'camera' });
    expect([drone.tzOffsetMinutes, drone.hasSound, drone.camera]).toEqual([480, true, files[0]!.camera]);
    expect(cameras.map((c) => c.label)).toEqual(['DJI FC3582', 'MixPre']);
  });
});
