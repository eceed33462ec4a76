// Pictures of clips against the real back end: a job of an ffmpeg clip, a WAV recording, a
// CinemaDNG folder the tests make, a RED clip the shipped RAW clip helper can't read (no maker's
// SDK here) and a still. The credits step's place group shows a frame of its clip; "Make
// previews" makes the stills' previews, then every clip's frames, stores them in the keyword
// store and names the clip that got none in the log.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { openPage, saveScreenshot, savedJson, tempFolders } from '../harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const stillsTool = resolve(here, '..', '..', 'build', 'libs', 'rawdecode', 'quenwick_test_stills');
const ffmpeg = (...args) => execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...args]);

test('clips get their frames in Make previews, and a place group shows a frame of its clip', async (t) => {
  assert.ok(existsSync(stillsTool), `build the tests first: ${stillsTool}`);
  const folders = tempFolders('frames');
  const shoot = join(folders.home, 'shoot', 'Day 2');
  mkdirSync(join(shoot, 'A002_CINE'), { recursive: true });
  const mov = join(shoot, 'A001C001.mov');
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=s=640x360:r=25:d=4', '-c:v', 'mpeg4', '-metadata', 'creation_time=2024-05-02T09:00:00Z', mov);
  const wav = join(shoot, 'SC4_T1.wav');
  ffmpeg('-f', 'lavfi', '-i', 'sine=f=220:d=3', wav);
  const cine = join(shoot, 'A002_CINE');
  for (let i = 1; i <= 3; i++) execFileSync(stillsTool, [join(cine, `A002_${String(i).padStart(4, '0')}.dng`), '--size', '256', '128', '--frame-rate', '24']);
  const red = join(shoot, 'B001C001.R3D');
  writeFileSync(red, 'not really a RED clip');
  const still = join(shoot, 'IMG_0001.JPG');
  ffmpeg('-f', 'lavfi', '-i', 'color=c=teal:s=800x600', '-frames:v', '1', still);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=Canon', '-Model=Canon EOS R5', '-DateTimeOriginal=2024:05:02 09:10:00', still]);

  const { page, server, errors } = await openPage(t, { folders });
  await page.setViewportSize({ width: 1280, height: 900 });
  const previews = join(folders.home, 'Pictures', 'Quenwick', 'Day 2', 'previews');
  const group = JSON.stringify(['Kenya', 'Narok', '', 'Mara Camp']);
  const jobFile = server.write(
    'Pictures/Quenwick/Day 2/quenwick-job.json',
    JSON.stringify(
      {
        version: 1,
        folders: [shoot],
        job: 'Mara clips',
        outDir: previews,
        framesPerMin: 3,
        placeGroups: { [group]: { country: 'Kenya', countryCode: 'KE', state: 'Narok', city: '', location: 'Mara Camp' } },
        photoPlace: { [mov]: group, [still]: group },
        step: 0,
      },
      null,
      1,
    ),
  );
  page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(jobFile) : d.accept()));
  await page.getByRole('button', { name: 'Open a saved job…' }).click();
  await page.waitForFunction(() => document.title === 'Mara clips · Quenwick');

  // The place group's row: the clip's frame, made small for it.
  await page.locator('.q-rail').getByRole('button', { name: /Credits & places/ }).click();
  const row = page.getByTestId('place-group');
  await row.getByText('Mara Camp, Narok, Kenya').waitFor({ timeout: 60000 });
  const clipThumb = row.locator('img[alt="A001C001.mov"]');
  await clipThumb.waitFor({ timeout: 60000 });
  await page.waitForFunction(
    () => [...document.querySelectorAll('[data-testid="place-group"] img')].some((i) => i.alt === 'A001C001.mov' && i.complete && i.naturalWidth > 0),
  );
  assert.equal(await clipThumb.evaluate((i) => i.naturalWidth <= 480), true);
  await saveScreenshot(page, 'frames-place-group.png');

  // Make previews: the still, then one call per clip; the RED clip's reason in the log.
  await page.locator('.q-rail').getByRole('button', { name: /^Previews/ }).click();
  await page.getByTestId('clips-framed').filter({ hasText: '0 of 4' }).waitFor();
  await page.getByRole('button', { name: 'Make previews' }).click();
  await page.getByText(/previews made, 1 clip without pictures \(see the log\)\.$/).waitFor({ timeout: 120000 });
  await page.getByTestId('clips-framed').filter({ hasText: '3 of 4' }).waitFor();
  await page.getByRole('heading', { name: 'Files without a preview (1)' }).waitFor();
  await page.getByRole('button', { name: 'Activity log' }).click();
  const log = page.getByRole('region', { name: 'Activity log' });
  await log.locator('.q-log-error .q-log-text').filter({ hasText: /^B001C001\.R3D: B001C001\.R3D \(RED R3D\): the raw decoder couldn't read it: / }).waitFor();
  await saveScreenshot(page, 'frames-make-previews.png');

  // The keyword store keeps each clip's frames, made at the job's three a minute.
  const store = await savedJson(join(previews, 'quenwick-keywords.json'), (s) => [mov, wav, cine].every((p) => s.previews?.[p]?.method === 'frames'));
  const counts = [mov, wav, cine].map((p) => store.previews[p].frames.length);
  assert.deepEqual(counts, [3, 1, 3]);
  for (const p of [mov, wav, cine]) {
    const r = store.previews[p];
    assert.equal(r.raw, p);
    assert.equal(r.preview, r.frames[0]);
    assert.deepEqual([r.perMin, r.width, r.height], [3, 0, 0]);
    for (const f of r.frames) assert.ok(readFileSync(f).subarray(0, 2).equals(Buffer.from([0xff, 0xd8])), f);
  }
  assert.match(store.previews[mov].frames[0], /\/A001C001_MOV_[0-9a-f]{6}_f1\.jpg$/);
  assert.match(store.previews[cine].frames[2], /\/A002_CINE_SEQ_[0-9a-f]{6}_f3\.jpg$/);
  assert.equal(store.previews[wav].soundOnly, true);
  assert.match(store.previews[red].error, /^B001C001\.R3D \(RED R3D\): the raw decoder couldn't read it: /);

  // Every file shows the clips' first frames and the waveform.
  await page.getByRole('button', { name: 'Hide log' }).click();
  await page.locator('.q-rail').getByRole('button', { name: 'Every file' }).click();
  await page.waitForFunction(() => [...document.querySelectorAll('img.q-thumb')].filter((i) => i.complete && i.naturalWidth > 0).length >= 4);
  await saveScreenshot(page, 'frames-every-file.png');
  assert.deepEqual(errors, []);
});
