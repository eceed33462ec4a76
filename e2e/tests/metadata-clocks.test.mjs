// The camera clocks step with two cameras: one set by its time zone, one from a photo of a
// reference clock chosen from disk with the time typed; the offsets and the drift note show,
// and the records are saved in the job file.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { openPage, saveScreenshot, tempFolders } from '../harness.mjs';
import { savedJob } from './job-files.mjs';

function jpeg(path, make, model, serial, when) {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=gray:s=32x24', '-frames:v', '1', path]);
  execFileSync('exiftool', ['-q', '-overwrite_original', `-Make=${make}`, `-Model=${model}`, ...(serial ? [`-SerialNumber=${serial}`] : []), `-DateTimeOriginal=${when}`, path]);
}

test('two cameras: one by its zone, one from a clock photo with the time typed', async (t) => {
  const folders = tempFolders('clocks');
  const shoot = join(folders.home, 'shoot', 'Day 1');
  mkdirSync(shoot, { recursive: true });
  jpeg(join(shoot, 'IMG_0001.JPG'), 'Canon', 'Canon EOS R5', '0123456', '2024:05:01 09:30:00');
  jpeg(join(shoot, 'IMG_0002.JPG'), 'Canon', 'Canon EOS R5', '0123456', '2024:05:01 09:31:00');
  // The same model without a serial number joins the body that has one.
  jpeg(join(shoot, 'IMG_0003.JPG'), 'Canon', 'Canon EOS R5', '', '2024:05:02 08:00:00');
  const clock = join(shoot, 'DSC_0001.JPG');
  jpeg(clock, 'NIKON CORPORATION', 'NIKON Z 8', '', '2024:05:01 10:02:00');

  const { page, server, errors } = await openPage(t, { folders });
  await page.setViewportSize({ width: 1280, height: 1000 });
  const jobFile = server.write('Pictures/Quenwick/Day 1/quenwick-job.json', JSON.stringify({ version: 1, folders: [shoot], job: 'Mara clocks', step: 1 }, null, 1));
  let answer = jobFile;
  page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(answer) : d.accept()));
  await page.getByRole('button', { name: 'Open a saved job…' }).click();
  await page.waitForFunction(() => document.title === 'Mara clocks · Quenwick');
  await page.locator('.q-rail').getByRole('button', { name: /Camera clocks/ }).click();

  const canon = page.getByRole('region', { name: 'Canon EOS R5 (body 0123456)' });
  await canon.getByText('3 photos').waitFor({ timeout: 20000 });
  await canon.getByRole('radio', { name: 'Camera clock was correct' }).check();
  await canon.getByLabel('Time zone the camera was set to').selectOption('+03:00');
  await canon.getByText('\u22123h 00m 00s').waitFor();

  const nikon = page.getByRole('region', { name: 'NIKON Z 8' });
  await nikon.getByText("Fill in the details above to work out this camera's offset.").waitFor();
  // A photo of another camera is named as such.
  answer = join(shoot, 'IMG_0001.JPG');
  await nikon.getByRole('button', { name: 'Choose a file…' }).click();
  await nikon.getByText('That photo came from a different camera (Canon EOS R5 (body 0123456)).').waitFor();
  answer = clock;
  await nikon.getByRole('button', { name: 'Choose a different file…' }).click();
  await nikon.getByText('camera time 2024:05:01 10:02:00').waitFor();
  assert.equal(await nikon.getByText('That photo came from a different camera').count(), 0);
  await nikon.getByText('Read the date and time on the screen, then type them below.').waitFor();
  assert.equal(await nikon.getByLabel('Date on the GPS screen').inputValue(), '2024-05-01');
  await nikon.getByLabel('Time on the GPS screen').fill('10:00 am');
  await nikon.getByText('\u22123h 02m 00s').waitFor();
  await nikon.getByText('Camera set to UTC+03:00, clock 02m 00s fast.').waitFor();
  // The reference clock read at UTC instead: the same offset, but a warning about the drift.
  await nikon.getByLabel('Time zone it shows').selectOption('+00:00');
  await nikon.getByLabel('Time on the GPS screen').fill('7:00');
  await nikon.getByText(/probably set to UTC\+03:00/).waitFor();
  await nikon.getByLabel('Time zone it shows').selectOption('+03:00');
  await nikon.getByLabel('Time on the GPS screen').fill('10:00');
  await nikon.getByText('Camera set to UTC+03:00, clock 02m 00s fast.').waitFor();
  await saveScreenshot(page, 'metadata-camera-clocks.png');

  const saved = await savedJob(jobFile, (j) => Object.keys(j.clocks ?? {}).length === 2 && j.clocks['NIKON CORPORATION NIKON Z 8']?.garminTime === '10:00');
  assert.deepEqual(saved.clocks['Canon Canon EOS R5 #0123456'], {
    mode: 'zone', clockPhoto: null, garminDate: '', garminTime: '', garminZone: '+03:00', cameraZone: '+03:00', clipSeconds: '0',
  });
  const nikonClock = saved.clocks['NIKON CORPORATION NIKON Z 8'];
  assert.deepEqual([nikonClock.mode, nikonClock.clockPhoto.path, nikonClock.garminDate, nikonClock.garminZone], ['photo', clock, '2024-05-01', '+03:00']);

  // The Canon's clock was changed on the second day: its part starts from the camera's zone record.
  await canon.getByRole('button', { name: 'Split this camera' }).click();
  const part = page.getByRole('region', { name: /^Canon EOS R5 \(body 0123456\), from / });
  await part.getByText('1 photo').waitFor();
  await part.getByText('\u22123h 00m 00s').waitFor();
  await page.getByRole('region', { name: /^Canon EOS R5 \(body 0123456\), before / }).getByText('2 photos').waitFor();
  await savedJob(jobFile, (j) => JSON.stringify(j.cameraSplits) === JSON.stringify({ 'Canon Canon EOS R5 #0123456': ['2024-05-02'] }));
  await part.getByRole('button', { name: 'Join this part back' }).click();
  await canon.getByText('3 photos').waitFor();
  assert.deepEqual(errors, []);
});
