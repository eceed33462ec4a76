import { describe, expect, it } from 'vitest';
import type { ClipRecord } from '../bridge/commands';
import { clipDuration, clipFacts, ROUGH_GPS } from './clipFacts';

const empty: ClipRecord = {
  path: '/shoot/a.mov', fileName: 'a.mov', make: '', model: '', serial: '', captured: null, tzOffset: null, lat: null, lon: null,
  durationSec: 0, fpsNum: 0, fpsDen: 0, frames: 0, width: 0, height: 0, timecode: null, hasAudio: false, audioChannels: 0,
  audioRate: 0, srtTrack: [], rawFormat: null, proxy: null, reel: null, audioOnly: false, scene: null, take: null,
  soundNote: null, circled: false, tracks: [], recordFps: null, roughGps: null,
};

describe("a clip card's facts", () => {
  it.each<[Partial<ClipRecord>, string[]]>([
    [{}, []],
    [
      { durationSec: 10.01, fpsNum: 24000, fpsDen: 1001, width: 3840, height: 2160, timecode: '01:00:00;02' },
      ['0:10', '23.98 fps', '3840×2160', 'TC 01:00:00;02'],
    ],
    [{ fpsNum: 25, fpsDen: 1, recordFps: 120 }, ['25.00 fps (shot at 120)']],
    [{ rawFormat: 'Blackmagic RAW', proxy: '/shoot/A001_proxy.mov' }, ['Blackmagic RAW (pictures from its proxy)']],
    [{ rawFormat: 'CinemaDNG', roughGps: [51.5, -0.25] }, ['CinemaDNG', ROUGH_GPS]],
    [{ roughGps: [51.5, -0.25], lat: 51.5, lon: -0.25 }, []],
    [
      { audioOnly: true, scene: '12A', take: '3', circled: true, tracks: ['Boom', '<b>Lav</b>'] },
      ['Scene 12A', 'Take 3', '◯ Circled', 'Tracks: Boom, <b>Lav</b>'],
    ],
    [{ scene: '12A' }, []],
  ])('%j', (fields, facts) => {
    expect(clipFacts({ ...empty, ...fields })).toEqual(facts);
  });

  it.each([
    [{ scene: '12A' }, { scene: '4', take: '2', circled: true }, ['Scene 4', 'Take 2', '◯ Circled']],
    [{ audioOnly: true, scene: '12A', take: '3', circled: true }, { take: '5', circled: false }, ['Scene 12A', 'Take 5']],
    [{ audioOnly: true, scene: '12A' }, {}, ['Scene 12A']],
  ])('a clip %j with the log details %j', (fields, log, facts) => {
    expect(clipFacts({ ...empty, ...fields }, log)).toEqual(facts);
  });

  it('writes lengths as m:ss and from an hour h:mm:ss', () => {
    expect([clipDuration(0.4), clipDuration(59.5), clipDuration(3725)]).toEqual(['0:00', '1:00', '1:02:05']);
  });
});
