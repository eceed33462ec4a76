// Clips in a job against the real back end: a folder of ffmpeg clips (one with a drone's
// telemetry beside it), a sound recorder's Broadcast WAV, a broken clip and a still. The
// progress lines show while the clip scan reads (a scripted ffprobe holds the last clip until
// the test lets it go), the broken clip is a warning in the log, the every-file screen shows the
// clip cards with every outside text as text, the drone's flight path joins the GPS step's
// points, and a clip filmed of a clock sets a camera's clock.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { openPage, saveScreenshot, tempFolders, until } from '../harness.mjs';

function clip(path, seconds, extra = []) {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=s=64x48:r=25:d=${seconds}`, '-c:v', 'mpeg4', ...extra, path]);
}

function jpeg(path, when) {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=gray:s=32x24', '-frames:v', '1', path]);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=Canon', '-Model=Canon EOS R5', `-DateTimeOriginal=${when}`, path]);
}

// A sound recorder's file: bext (originator, date, time reference), iXML and a tenth of a second of silence.
function broadcastWav(path) {
  const chunk = (id, body) => {
    const head = Buffer.alloc(8);
    head.write(id, 0, 'latin1');
    head.writeUInt32LE(body.length, 4);
    return Buffer.concat([head, body, body.length % 2 ? Buffer.alloc(1) : Buffer.alloc(0)]);
  };
  const fmt = Buffer.alloc(16);
  fmt.writeUInt16LE(1, 0);
  fmt.writeUInt16LE(1, 2);
  fmt.writeUInt32LE(48000, 4);
  fmt.writeUInt32LE(96000, 8);
  fmt.writeUInt16LE(2, 12);
  fmt.writeUInt16LE(16, 14);
  const bext = Buffer.alloc(602);
  bext.write('Sound Devices 833', 256, 'latin1');
  bext.write('2024-05-01', 320, 'latin1');
  bext.write('10:30:00', 330, 'latin1');
  bext.writeBigUInt64LE(1_728_000_000n, 338);
  const ixml = Buffer.from(
    '<BWFXML><SCENE>&lt;b&gt;12A&lt;/b&gt;</SCENE><TAKE>3</TAKE><CIRCLED>TRUE</CIRCLED><TRACK_LIST>' +
      '<TRACK><NAME>Boom</NAME></TRACK><TRACK><NAME>Lav</NAME></TRACK></TRACK_LIST></BWFXML>',
  );
  const body = Buffer.concat([Buffer.from('WAVE'), chunk('fmt ', fmt), chunk('bext', bext), chunk('iXML', ixml), chunk('data', Buffer.alloc(9600))]);
  const head = Buffer.alloc(8);
  head.write('RIFF', 0, 'latin1');
  head.writeUInt32LE(body.length, 4);
  writeFileSync(path, Buffer.concat([head, body]));
}

const srtBlock = (n, time, lat, lon) =>
  `${n}\n00:00:0${n},000 --> 00:00:0${n},033\n${time}\n[iso : 100] [latitude: ${lat}] [longitude: ${lon}] [rel_alt: 30.0]\n`;

test('a job of clips, a sound file and stills: progress, clip cards, the skipped clip, the flight path and a clock clip', async (t) => {
  const folders = tempFolders('clips');
  const shoot = join(folders.home, 'shoot', 'Day 1');
  mkdirSync(shoot, { recursive: true });
  jpeg(join(shoot, 'IMG_0001.JPG'), '2024:05:01 10:00:00');
  clip(join(shoot, 'A001.mov'), 2, ['-timecode', '01:00:00:00', '-metadata', 'creation_time=2024-05-01T10:05:00Z']);
  const drone = join(shoot, 'DJI_0001.MP4');
  clip(drone, 1);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Keys:CreationDate=2024:05:01 10:20:00+02:00', '-Keys:Make=DJI', '-Keys:Model=FC3582', drone]);
  writeFileSync(
    join(shoot, 'DJI_0001.SRT'),
    [srtBlock(1, '2024-05-01 10:20:00.000', -24.75, 31.42), srtBlock(2, '2024-05-01 10:20:05.000', -24.7501, 31.4201), srtBlock(3, '2024-05-01 10:20:12.000', -24.751, 31.421)].join('\n'),
  );
  broadcastWav(join(shoot, 'SC1_T3.WAV'));
  writeFileSync(join(shoot, 'broken.mp4'), 'this is no clip');
  clip(join(shoot, 'zz-last.mov'), 1);
  // Clips filmed of a GPS device's clock, outside the job's folders: one with a capture time, one without.
  const clocks = join(folders.home, 'clocks');
  mkdirSync(clocks, { recursive: true });
  clip(join(clocks, 'CLOCK.MOV'), 1, ['-metadata', 'creation_time=2024-05-01T10:40:00Z']);
  clip(join(clocks, 'NOTIME.MOV'), 1);

  // ffprobe holds the last clip until the test has seen the progress lines.
  const release = join(folders.root, 'release');
  const resources = join(folders.root, 'resources');
  mkdirSync(join(resources, 'ffmpeg'), { recursive: true });
  const ffprobe = join(resources, 'ffmpeg', 'ffprobe');
  writeFileSync(
    ffprobe,
    `#!/bin/sh\nfor a; do f="$a"; done\ncase "$f" in *zz-last.mov) while [ ! -e '${release}' ]; do sleep 0.05; done ;; esac\nexec /usr/bin/ffprobe "$@"\n`,
  );
  chmodSync(ffprobe, 0o755);

  const { page, server, errors } = await openPage(t, { folders, env: { QUENWICK_RESOURCES_DIR: resources } });
  await page.setViewportSize({ width: 1280, height: 900 });
  const jobFile = server.write('Pictures/Quenwick/Day 1/quenwick-job.json', JSON.stringify({ version: 1, folders: [shoot], job: 'Okavango clips', step: 0 }, null, 1));
  let answer = jobFile;
  const alerts = [];
  page.on('dialog', (d) => {
    if (d.type() === 'prompt') void d.accept(answer);
    else {
      alerts.push(d.message());
      void d.accept();
    }
  });
  await page.getByRole('button', { name: 'Open a saved job…' }).click();
  await page.waitForFunction(() => document.title === 'Okavango clips · Quenwick');
  await page.locator('.q-rail').getByRole('button', { name: 'Job overview' }).click();
  const reading = page.locator('.q-reading');
  await reading.getByText('Reading clips: 4 of 5').waitFor();
  await reading.getByText('Reading photos: 1 of 1').waitFor();
  assert.equal(await reading.locator('progress').count(), 2);
  await saveScreenshot(page, 'clips-reading.png');
  writeFileSync(release, '');
  await reading.waitFor({ state: 'detached' });

  // The broken clip is a warning in the log, the scan went on.
  const bar = page.locator('.q-status');
  await bar.getByRole('button', { name: 'Activity log' }).click();
  const log = page.getByRole('region', { name: 'Activity log' });
  // ffprobe's own lines follow the file's name, one log line each, the last saying it was left out.
  await log.locator('.q-log-warn').filter({ hasText: `ffprobe couldn't read ${join(shoot, 'broken.mp4')}: ` }).waitFor();
  await log.locator('.q-log-warn').filter({ hasText: /broken\.mp4: Invalid data found when processing input, so it was left out\.$/ }).waitFor();
  await bar.getByRole('button', { name: 'Hide log' }).click();

  await page.getByRole('button', { name: 'Every file', exact: true }).click();
  await page.getByRole('heading', { name: 'Every file' }).waitFor();
  const row = (name) => page.locator('.q-table tbody tr').filter({ has: page.locator('.q-file-name', { hasText: name }) });
  const facts = (name) => row(name).locator('.q-clip-facts li').allTextContents();
  await row('zz-last.mov').waitFor();
  assert.deepEqual(await facts('A001.mov'), ['0:02', '25.00 fps', '64×48', 'TC 01:00:00:00']);
  assert.deepEqual(await facts('SC1_T3.WAV'), ['0:00', '25.00 fps', 'TC 10:00:00:00', 'Scene <b>12A</b>', 'Take 3', '◯ Circled', 'Tracks: Boom, Lav']);
  assert.equal(await page.locator('.q-table tbody b').count(), 0);
  assert.equal(await row('broken.mp4').count(), 0);
  assert.equal(await row('IMG_0001.JPG').count(), 1);
  await row('SC1_T3.WAV').getByText('Sound Devices 833').waitFor();
  await saveScreenshot(page, 'clips-every-file.png');

  // The drone's flight path, thinned to a point every ten seconds, is among the GPS step's points.
  await page.locator('.q-rail').getByRole('button', { name: /Save positions/ }).click();
  await page.getByText("The drone clips' flight paths add 2 track points.").waitFor();

  // A clip of the GPS device's clock sets the Canon's clock; one without a capture time is refused.
  await page.locator('.q-rail').getByRole('button', { name: /Camera clocks/ }).click();
  const canon = page.getByRole('region', { name: 'Canon EOS R5' });
  await canon.getByText('1 photo').waitFor();
  answer = join(clocks, 'NOTIME.MOV');
  await canon.getByRole('button', { name: 'Choose a file…' }).click();
  await until('the refusal of a clip without a capture time', () => alerts.length === 1);
  answer = join(clocks, 'CLOCK.MOV');
  await canon.getByRole('button', { name: 'Choose a file…' }).click();
  await canon.getByText('camera time 2024:05:01 10:40:00').waitFor();
  assert.deepEqual(alerts, ["NOTIME.MOV has no capture time, so it can't be used."]);
  await saveScreenshot(page, 'clips-clock-clip.png');
  assert.deepEqual(errors, []);
});
