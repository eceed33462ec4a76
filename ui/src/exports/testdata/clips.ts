// Clips for the tests of the export step: a clip scan's record, the job file carrying it and an
// export record, each a plain 25 fps HD clip with sound until a test changes it.
import type { ClipRecord } from '../../bridge/commands';
import type { JobFile } from '../../core/job';
import { file } from '../../files/testdata/jobFiles';
import type { ClipExportRecord } from '../record';

export function scanned(over: Partial<ClipRecord> & { path: string }): ClipRecord {
  return {
    fileName: over.path.slice(over.path.lastIndexOf('/') + 1),
    make: 'Sony',
    model: 'ILME-FX6',
    serial: '',
    captured: '2025:03:01 10:00:00',
    tzOffset: null,
    lat: null,
    lon: null,
    durationSec: 4,
    fpsNum: 25,
    fpsDen: 1,
    frames: 100,
    width: 1920,
    height: 1080,
    timecode: '01:00:00:00',
    hasAudio: true,
    audioChannels: 2,
    audioRate: 48000,
    srtTrack: [],
    rawFormat: null,
    proxy: null,
    reel: null,
    audioOnly: false,
    scene: null,
    take: null,
    soundNote: null,
    circled: false,
    tracks: [],
    recordFps: null,
    roughGps: null,
    ...over,
  };
}

export function clipFile(clip: ClipRecord, over: Partial<JobFile> = {}): JobFile {
  return file({ path: clip.path, name: clip.fileName, kind: 'clip', captured: clip.captured ?? '', camera: 'cam', hasSound: clip.hasAudio, hasBackup: false, clip, ...over });
}

export function exportRecord(over: Partial<ClipExportRecord> & { path: string }): ClipExportRecord {
  return {
    fileName: over.path.slice(over.path.lastIndexOf('/') + 1),
    camera: 'Sony ILME-FX6',
    captured: '2025:03:01 10:00:00',
    timecode: '01:00:00:00',
    frames: 100,
    fpsNum: 25,
    fpsDen: 1,
    width: 1920,
    height: 1080,
    hasAudio: true,
    audioChannels: 2,
    audioRate: 48000,
    lat: null,
    lon: null,
    country: '',
    countryCode: '',
    region: '',
    area: '',
    location: '',
    keywords: [],
    description: '',
    creator: '',
    copyright: '',
    credit: '',
    job: '',
    rating: 0,
    notes: '',
    utc: '',
    transcript: '',
    speechSummary: '',
    headline: '',
    audioOnly: false,
    checksum: '',
    reel: '',
    scene: '',
    take: '',
    shots: [],
    releases: { model: null, property: null },
    ...over,
  };
}
