// The GPS-writing step against real ExifTool: positions from a test GPX through the camera's
// clock offset (a track point at 0,0 is cleaned out first), a pin that beats the track, a
// sensitive still whose exact position is rounded in the same run, a still placed from a phone's
// Timeline export, and a read-only card listed with its diagnosis.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { openPage, saveScreenshot, tempFolders } from '../harness.mjs';

function jpeg(path, when) {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=gray:s=32x24', '-frames:v', '1', path]);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=Canon', '-Model=Canon EOS R5', '-SerialNumber=0123456',
    `-DateTimeOriginal=${when}`, '-OffsetTimeOriginal=+02:00', path]);
}

function gps(path) {
  const [o] = JSON.parse(execFileSync('exiftool', ['-j', '-n', '-GPSLatitude', '-GPSLongitude', path], { encoding: 'utf8' }));
  return o.GPSLatitude === undefined ? null : [o.GPSLatitude, o.GPSLongitude];
}

const isRoot = process.getuid?.() === 0;

test('positions from a track and a pin, a sensitive still rounded in the same run, a read-only card listed', { skip: !isRoot && 'needs root to mount a read-only volume' }, async (t) => {
  const folders = tempFolders('gps');
  const shoot = join(folders.home, 'shoot', 'Day 1');
  mkdirSync(shoot, { recursive: true });
  const boma = join(shoot, 'IMG_0001.JPG'); // on the track inside a sensitive place
  const pinned = join(shoot, 'IMG_0002.JPG'); // on the track, but pinned elsewhere
  const late = join(shoot, 'IMG_0005.JPG'); // hours after the GPX ends, on the phone's Timeline
  jpeg(boma, '2024:05:01 10:00:00');
  jpeg(pinned, '2024:05:01 10:10:00');
  jpeg(late, '2024:05:01 16:00:00');
  const locked = mkdtempSync(join(tmpdir(), 'quenwick-locked-'));
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=8m', 'tmpfs', locked]);
  t.after(() => {
    execFileSync('umount', [locked]);
    rmdirSync(locked);
  });
  const lockedStill = join(locked, 'IMG_0004.JPG');
  jpeg(lockedStill, '2024:05:01 10:05:00');
  execFileSync('mount', ['-o', 'remount,ro', locked]);

  // The camera was on +02:00, so 10:00 on its clock is 08:00 UTC on the track.
  const track = join(folders.home, 'day1.gpx');
  const pt = (lat, lon, time) => `<trkpt lat="${lat}" lon="${lon}"><time>${time}</time></trkpt>`;
  writeFileSync(track, `<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1"><trk><name>Day 1</name><trkseg>
${pt(0, 0, '2024-05-01T07:59:00Z')}
${pt(51.53, -0.14, '2024-05-01T08:00:00Z')}
${pt(51.531, -0.141, '2024-05-01T08:05:00Z')}
${pt(-24.5, 31.5, '2024-05-01T08:10:00Z')}
</trkseg></trk></gpx>
`);

  // A phone's Timeline export for the afternoon; ExifTool gets a GPX copy of it.
  const timeline = join(folders.home, 'Timeline.json');
  writeFileSync(timeline, JSON.stringify({ semanticSegments: [{ startTime: '2024-05-01T13:50:00Z', endTime: '2024-05-01T14:10:00Z', timelinePath: [
    { point: '-25.0°, 31.0°', time: '2024-05-01T13:55:00Z' }, { point: '-25.0°, 31.0°', time: '2024-05-01T14:05:00Z' }] }] }));

  const { page, server, errors } = await openPage(t, { folders });
  await page.setViewportSize({ width: 1280, height: 900 });
  const jobFile = server.write('Pictures/Quenwick/Day 1/quenwick-job.json', JSON.stringify({
    version: 1,
    folders: [shoot, locked],
    job: 'London and Kruger',
    tracks: [{ path: track, kind: 'gpx' }, { path: timeline, kind: 'timeline' }],
    pins: [{ id: 'p1', name: 'Dam hide', lat: -24.6, lon: 31.6, paths: [pinned] }],
    namedPlaces: [{ id: 'n1', name: 'Rhino boma', sensitive: true, polygon: [[51.5, -0.2], [51.5, -0.05], [51.6, -0.05], [51.6, -0.2]] }],
    step: 3,
  }, null, 1));
  page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(jobFile) : d.accept()));
  await page.getByRole('button', { name: 'Open a saved job…' }).click();
  await page.waitForFunction(() => document.title === 'London and Kruger · Quenwick');
  await page.locator('.q-rail').getByRole('button', { name: /Save positions/ }).click();

  const cameras = page.getByRole('table', { name: 'Cameras' });
  await cameras.getByText('\u22122h 00m 00s').waitFor({ timeout: 20000 });
  await page.getByText('1 stills get a position you set by hand on the map step.').waitFor();
  await page.getByRole('button', { name: 'Save positions to 4 files' }).click();

  const list = page.getByRole('region', { name: "Files the GPS couldn't be written to" });
  await list.getByText('The card or drive is read-only.').waitFor({ timeout: 30000 });
  await list.getByText('IMG_0004.JPG').waitFor();
  await page.getByText('Some files couldn\'t be written: see the list below.').waitFor({ timeout: 30000 });

  // The sensitive still keeps only a position rounded to 0.1 degree; the pin beat the track.
  assert.deepEqual(gps(boma), [51.5, -0.1]);
  assert.deepEqual(gps(pinned), [-24.6, 31.6]);
  assert.deepEqual(gps(late), [-25, 31]);
  assert.equal(gps(lockedStill), null);
  await page.getByText('1 file is protected: 1 in Rhino boma.').waitFor({ timeout: 20000 });
  await list.scrollIntoViewIfNeeded();
  await saveScreenshot(page, 'metadata-gps-failure-list.png');
  assert.deepEqual(errors, []);
});
