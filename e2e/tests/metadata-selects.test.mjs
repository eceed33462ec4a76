// The selects row of "Ready for Capture One" against the real back end: stills starred in their
// keyword records or picked in the job, with previews, are copied as JPEGs named after the
// frames into "Selects 4★+" in the job's exports folder; two frames of one name get the next
// free number, a clip and a still under the threshold stay out, and the message names the folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { openPage, saveScreenshot, tempFolders, until } from '../harness.mjs';

function jpeg(path, when, colour = 'gray') {
  const tmp = `${path}.tmp.jpg`;
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${colour}:s=48x32`, '-frames:v', '1', tmp]);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=Canon', '-Model=Canon EOS R5', `-DateTimeOriginal=${when}`, tmp]);
  renameSync(tmp, path);
}

test('selects are copied from the previews into the exports folder under the frames’ names', async (t) => {
  const folders = tempFolders('selects');
  const day1 = join(folders.home, 'shoot', '100CANON');
  const day2 = join(folders.home, 'shoot', '101CANON');
  const previews = join(folders.home, 'previews');
  const exports = join(folders.home, 'exports');
  for (const d of [day1, day2, previews]) mkdirSync(d, { recursive: true });
  const stills = {
    a: join(day1, 'IMG_0001.JPG'), // rated 5 in its record
    b: join(day1, 'IMG_0002.JPG'), // picked 4 in the job
    c: join(day2, 'IMG_0001.JPG'), // rated 4: the same name as a
    d: join(day2, 'IMG_0003.JPG'), // rated 3: under the threshold
  };
  const colours = { a: 'red', b: 'green', c: 'blue', d: 'yellow' };
  const preview = {};
  for (const [k, p] of Object.entries(stills)) {
    jpeg(p, `2024:05:01 09:3${Object.keys(stills).indexOf(k)}:00`);
    preview[k] = join(previews, `${k}_JPG_preview.jpg`);
    jpeg(preview[k], '2024:05:01 09:00:00', colours[k]);
  }
  writeFileSync(join(previews, 'quenwick-keywords.json'), JSON.stringify({
    tags: {
      [stills.a]: { keywords: ['lion'], caption: '', headline: '', rating: 5, approved: true },
      [stills.c]: { keywords: ['zebra'], caption: '', headline: '', rating: 4, approved: true },
      [stills.d]: { keywords: ['tree'], caption: '', headline: '', rating: 3, approved: true },
    },
    previews: Object.fromEntries(Object.keys(stills).map((k) => [stills[k], { path: preview[k] }])),
  }, null, 2));

  const { page, server, errors, calls } = await openPage(t, { folders });
  await page.setViewportSize({ width: 1280, height: 1000 });
  const jobFile = server.write('Pictures/Quenwick/Day 1/quenwick-job.json', JSON.stringify({
    version: 1, folders: [join(folders.home, 'shoot')], outDir: previews, exportDir: exports, job: 'Kruger selects',
    picks: { [stills.b]: 4, [stills.d]: 2 }, maxPx: 1600, step: 7,
  }, null, 1));
  page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(jobFile) : d.accept()));
  await page.getByRole('button', { name: 'Open a saved job…' }).click();
  await page.waitForFunction(() => document.title === 'Kruger selects · Quenwick');
  await page.locator('.q-rail').getByRole('button', { name: /Save keywords/ }).click();

  const block = page.getByRole('region', { name: 'Ready for Capture One' });
  await block.getByText('Selects for the client or social:').waitFor({ timeout: 20000 });
  const threshold = block.getByRole('combobox', { name: 'Stars of the selects' });
  assert.equal(await threshold.inputValue(), '4');
  assert.deepEqual(await threshold.locator('option').allTextContents(),
    ['★ and up', '★★ and up', '★★★ and up', '★★★★ and up', '★★★★★ and up']);
  await threshold.selectOption('3');
  await block.getByRole('button', { name: 'Copy 4 preview JPEGs' }).waitFor({ timeout: 20000 });
  await threshold.selectOption('4');
  const reveal = calls.count();
  await block.getByRole('button', { name: 'Copy 3 preview JPEGs' }).click();

  const dest = join(exports, 'Selects 4★+');
  await block.getByText(`3 selects copied to ${dest} (preview JPEGs, 1600 px on the long side).`).waitFor({ timeout: 20000 });
  assert.deepEqual(readdirSync(dest).sort(), ['IMG_0001 2.jpg', 'IMG_0001.jpg', 'IMG_0002.jpg']);
  const copies = new Set(['IMG_0001.jpg', 'IMG_0001 2.jpg', 'IMG_0002.jpg'].map((n) => readFileSync(join(dest, n)).toString('base64')));
  assert.deepEqual(copies, new Set(['a', 'b', 'c'].map((k) => readFileSync(preview[k]).toString('base64'))));
  await calls.answered('reveal_in_finder', reveal);
  await saveScreenshot(block, 'metadata-selects.png');
  const again = calls.count();
  await block.getByRole('button', { name: 'Show in file manager' }).click();
  await calls.answered('reveal_in_finder', again);

  // Again: the copies already there stay, the new ones take the next numbers.
  await block.getByRole('button', { name: 'Copy 3 preview JPEGs' }).click();
  await until('the second copies', () => existsSync(join(dest, 'IMG_0001 4.jpg')) && existsSync(join(dest, 'IMG_0002 2.jpg')));
  assert.equal(readdirSync(dest).length, 6);
  assert.deepEqual(errors, []);
});
