import { beforeEach, describe, expect, it } from 'vitest';
import { useTransport } from '../bridge';
import { windowTransport } from '../bridge/transport';
import { newJob } from '../core/job';
import { logEntries } from '../core/log';
import { job, setJob } from '../core/state';
import { addTrackFiles, loadJobTracks, removeTrack, reportTracks, sendNamedPlaces, setCarriedBy, trackPoints, tracksByCarrier, unavailableTracks } from './tracks';

// The files the program would read; a path not here can't be read.
let files: Record<string, string> = {};
let sent: { client: string; geojson: string }[] = [];

const day = (pts: [number, number, string][], extra = '') =>
  `<gpx xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>${pts.map(([lat, lon, t]) => `<trkpt lat="${lat}" lon="${lon}"><time>${t}</time></trkpt>`).join('')}</trkseg></trk>${extra}</gpx>`;

beforeEach(() => {
  files = {};
  sent = [];
  logEntries.value = [];
  setJob({ ...newJob(), folders: ['/shoot'] });
  useTransport(
    windowTransport(
      {
        postMessage: async (text: string) => {
          const m = JSON.parse(text) as { cmd: string; args: { path: string } };
          if (m.cmd === 'write_field_places') {
            sent.push(m.args as unknown as { client: string; geojson: string });
            return JSON.stringify({ ok: { path: '/f/Places/Acme.geojson', phones: [{ device: 'Pixel 8', ok: false }] } });
          }
          if (m.cmd !== 'read_text_file') return `{"err":"Command ${m.cmd} not found"}`;
          const t = files[m.args.path];
          return t === undefined ? JSON.stringify({ err: `Couldn't read ${m.args.path}: No such file or directory` }) : JSON.stringify({ ok: t });
        },
      },
      'main',
    ),
  );
});

const logs = () => logEntries.value.map((e) => e.text);

describe('adding tracks', () => {
  it('lists a file once however often it is added; a file with only 0,0 points is not listed', async () => {
    files['/t/a.gpx'] = day([[-24.5, 31.5, '2024-05-01T09:00:00Z'], [-24.6, 31.6, '2024-05-01T10:00:00Z']]);
    files['/t/zero.gpx'] = day([[0, 0, '2024-05-01T09:00:00Z']]);
    expect(await addTrackFiles(['/t/a.gpx', '/t/a.gpx', '/t/zero.gpx'])).toEqual(['/t/a.gpx']);
    expect(await addTrackFiles(['/t/a.gpx'])).toEqual([]);
    expect(job.value.kept.tracks).toEqual([{ path: '/t/a.gpx', kind: 'gpx' }]);
    expect(job.value.tracks).toEqual([
      { name: 'a.gpx', kind: 'gpx', points: 2, path: '/t/a.gpx', start: Date.parse('2024-05-01T09:00:00Z') / 1000, end: Date.parse('2024-05-01T10:00:00Z') / 1000 },
    ]);
    expect(logs()).toContain('zero.gpx has no timed track points, so it was skipped.');
  });

  it('takes the shot log and kit notes in; removing the track takes its kit notes away', async () => {
    files['/f/Days/2024-05-01.gpx'] = day(
      [[-24.5, 31.5, '2024-05-01T09:00:00Z']],
      '<wpt lat="-24.5" lon="31.5"><time>2024-05-01T09:30:00Z</time><name>with: Lerato</name><type>quenwick-log:note</type></wpt>',
    );
    await addTrackFiles(['/f/Days/2024-05-01.gpx'], { '/f/Days/2024-05-01.gpx': ' Sipho ' });
    expect(job.value.kept.fieldLogs).toHaveLength(1);
    expect(job.value.kept.kitNotes).toEqual({ '/f/Days/2024-05-01.gpx': [{ t: Date.parse('2024-05-01T09:30:00Z') / 1000, kind: 'with', who: 'Lerato' }] });
    expect(job.value.tracks[0]!.carriedBy).toBe('Sipho');
    expect(logs()).toContain('2024-05-01.gpx: 1 shot log entry from Quenwick Field (good takes, notes, card changes).');
    setCarriedBy('/f/Days/2024-05-01.gpx', '  ');
    expect(job.value.kept.tracks).toEqual([{ path: '/f/Days/2024-05-01.gpx', kind: 'gpx' }]);
    removeTrack('/f/Days/2024-05-01.gpx');
    expect([job.value.kept.tracks, job.value.kept.kitNotes, job.value.tracks]).toEqual([[], {}, []]);
  });
});

describe('takes from the companion app', () => {
  it('a takes file read twice reports its takes once; a changed take counts again', async () => {
    const take = (circled: string) =>
      `<wpt lat="-24.5" lon="31.5"><time>2024-05-01T09:40:00Z</time><type>quenwick-log:take-camera</type><extensions><take><id>k1</id><clip>A001C003</clip><scene>12</scene><circled>${circled}</circled></take></extensions></wpt>`;
    const pts: [number, number, string][] = [[-24.5, 31.5, '2024-05-01T09:00:00Z']];
    files['/f/Days/a.gpx'] = day(pts, take('false'));
    files['/copy/a.gpx'] = day(pts, take('false'));
    files['/f/Days/b.gpx'] = day(pts, take('true'));
    await addTrackFiles(['/f/Days/a.gpx']);
    await addTrackFiles(['/copy/a.gpx']);
    await addTrackFiles(['/f/Days/b.gpx']);
    const lines = logs().filter((l) => l.includes('take'));
    expect(lines).toEqual([
      'a.gpx: 1 camera and sound take from Quenwick Field; scene, take, circled and notes go onto the clips they name.',
      'b.gpx: 1 camera and sound take from Quenwick Field; scene, take, circled and notes go onto the clips they name.',
    ]);
    expect(job.value.kept.fieldTakes).toEqual([
      { id: 'k1', dept: 'camera', t: Date.parse('2024-05-01T09:40:00Z'), name: 'A001C003', circled: true, scene: '12' },
    ]);
  });
});

describe('opening a job with tracks', () => {
  it('keeps a track that cannot be read in the job file, marked; drops only one with no points', async () => {
    files['/t/a.gpx'] = day([[-24.5, 31.5, '2024-05-01T09:00:00Z']]);
    files['/t/empty.gpx'] = day([]);
    const gone = { path: '/drive/b.gpx', kind: 'gpx', carriedBy: 'Thandi' };
    setJob({ ...job.value, kept: { ...job.value.kept, tracks: [{ path: '/t/a.gpx', kind: 'timeline' }, gone, { path: '/t/empty.gpx', kind: 'gpx' }] } });
    await loadJobTracks();
    // The kind is found again from the file; the unreadable entry stays as the file had it.
    expect(job.value.tracks.map((t) => [t.path, t.kind])).toEqual([['/t/a.gpx', 'gpx']]);
    expect(job.value.kept.tracks).toEqual([{ path: '/t/a.gpx', kind: 'timeline' }, gone]);
    expect([...unavailableTracks.value.keys()]).toEqual(['/drive/b.gpx']);
    expect([...trackPoints.value.keys()]).toEqual(['/t/a.gpx']);
    expect(logs().some((l) => l.startsWith("b.gpx couldn't be read: ") && l.includes('Is the drive connected?'))).toBe(true);

    // Next time the drive is there, it is read again.
    files['/drive/b.gpx'] = day([[-24.6, 31.6, '2024-05-01T09:00:00Z']]);
    await loadJobTracks();
    expect(job.value.tracks.map((t) => [t.name, t.carriedBy])).toEqual([
      ['a.gpx', undefined],
      ['b.gpx', 'Thandi'],
    ]);
    expect(unavailableTracks.value.size).toBe(0);
  });
});

describe('carriers', () => {
  it('tracks are grouped by the carrier\'s name, trimmed, blanks collapsed and in lower case', async () => {
    for (const f of ['a', 'b', 'c']) files[`/t/${f}.gpx`] = day([[-24.5, 31.5, '2024-05-01T09:00:00Z']]);
    await addTrackFiles(['/t/a.gpx', '/t/b.gpx', '/t/c.gpx'], { '/t/a.gpx': 'Thandi  Nkosi', '/t/b.gpx': ' thandi nkosi ' });
    const groups = tracksByCarrier(job.value.tracks);
    expect([...groups].map(([k, ts]) => [k, ts.map((t) => t.name)])).toEqual([
      ['thandi nkosi', ['a.gpx', 'b.gpx']],
      ['', ['c.gpx']],
    ]);
    // The shoot report's tracks: the job's own track, one per crew member, times in milliseconds.
    const r = reportTracks();
    expect(r.main.map((p) => p.t)).toEqual([Date.UTC(2024, 4, 1, 9)]);
    expect(r.crew.map((c) => [c.member, c.points.length])).toEqual([['Thandi  Nkosi', 2]]);
    expect(r.files.map((f) => f.name)).toEqual(['a.gpx', 'b.gpx', 'c.gpx']);
  });
});

describe('sending named places', () => {
  it('hands the places file to the program and logs where it went and which phone missed it', async () => {
    await sendNamedPlaces('Acme', [{ id: 'p1', name: 'Camp', lat: -24.5, lon: 31.5, radiusM: 300 }]);
    expect(sent.map((s) => [s.client, JSON.parse(s.geojson).features[0].geometry])).toEqual([['Acme', { type: 'Point', coordinates: [31.5, -24.5] }]]);
    expect(logs()).toEqual([
      'Sent 1 named place for "Acme" to Quenwick Field\'s folder.',
      "Pixel 8 didn't get the places (not reached). Open Share with Quenwick on it and send again.",
    ]);
  });
});
