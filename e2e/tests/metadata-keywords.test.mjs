// The keywords-saving step against real ExifTool, with approved results in a keyword store:
// a keep plan then a replace plan on a JPEG, stars only on a still not approved, a RAW
// stand-in in sidecar mode that gets an .xmp beside it while its paired JPEG is written into
// itself, and Restore originals, which takes it all out and leaves the writing steps undone.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { openPage, saveScreenshot, tempFolders, until } from '../harness.mjs';

function jpeg(path, extra = []) {
  const tmp = `${path}.tmp.jpg`;
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=gray:s=32x24', '-frames:v', '1', tmp]);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=SONY', '-Model=ILCE-7M4', '-SerialNumber=4455', '-DateTimeOriginal=2024:05:01 09:30:00', ...extra, tmp]);
  renameSync(tmp, path);
}

function read(path) {
  const [o] = JSON.parse(execFileSync('exiftool', ['-j', '-XMP-dc:Subject', '-XMP-xmp:Rating', '-XMP-dc:Description', path], { encoding: 'utf8' }));
  const list = (v) => (v === undefined ? [] : Array.isArray(v) ? v.map(String) : [String(v)]);
  return { subject: list(o.Subject), rating: o.Rating, caption: o.Description };
}

test('approved keywords, stars and a paired JPEG are saved; restore originals undoes them and the writing steps', async (t) => {
  const folders = tempFolders('keywords');
  const shoot = join(folders.home, 'shoot', 'Day 1');
  const previews = join(folders.home, 'previews');
  mkdirSync(shoot, { recursive: true });
  mkdirSync(previews, { recursive: true });
  const one = join(shoot, 'IMG_0001.JPG');
  const two = join(shoot, 'IMG_0002.JPG');
  const raw = join(shoot, 'DSC0003.ARW');
  const rawJpeg = join(shoot, 'DSC0003.JPG');
  jpeg(one, ['-XMP-dc:Subject=Lion', '-XMP-dc:Subject=Tree']);
  jpeg(two, ['-DateTimeOriginal=2024:05:01 09:31:00']);
  jpeg(raw, ['-DateTimeOriginal=2024:05:01 09:32:00']);
  jpeg(rawJpeg, ['-DateTimeOriginal=2024:05:01 09:32:00']);
  writeFileSync(join(previews, 'quenwick-keywords.json'), JSON.stringify({
    tags: {
      [one]: { keywords: ['lion', 'Sky'], caption: 'A lion under a sky', headline: '', rating: 3, approved: true },
      [two]: { keywords: ['zebra'], caption: '', headline: '', rating: 4, approved: false },
      [raw]: { keywords: ['elephant'], caption: '', headline: '', rating: 5, approved: true },
    },
    brief: 'Kruger in May',
  }, null, 2));

  const { page, server, errors } = await openPage(t, { folders });
  await page.setViewportSize({ width: 1280, height: 900 });
  const jobFile = server.write('Pictures/Quenwick/Day 1/quenwick-job.json', JSON.stringify({
    version: 1, folders: [shoot], outDir: previews, job: 'Kruger, May', stillWrite: 'sidecar', done: [3, 4], step: 7,
  }, null, 1));
  page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(jobFile) : d.accept()));
  await page.getByRole('button', { name: 'Open a saved job…' }).click();
  await page.waitForFunction(() => document.title === 'Kruger, May · Quenwick');
  await page.locator('.q-rail').getByRole('button', { name: /Save keywords/ }).click();

  // The paired JPEG isn't listed on its own: its RAW file is, with " + JPG".
  await page.getByText('DSC0003.ARW + JPG').waitFor({ timeout: 20000 });
  await page.getByRole('button', { name: 'Save to 3 files' }).click();
  await page.getByText('Keywords saved.').waitFor({ timeout: 30000 });

  assert.deepEqual(read(one).subject, ['Lion', 'Tree', 'Sky']);
  assert.equal(read(one).caption, 'A lion under a sky');
  assert.deepEqual([read(two).subject, read(two).rating], [[], 4]);
  // Sidecar mode: the RAW stays as it came, its .xmp holds the keywords; the JPEG is written into.
  assert.ok(existsSync(join(shoot, 'DSC0003.xmp')));
  assert.equal(existsSync(`${raw}_original`), false);
  assert.deepEqual(read(join(shoot, 'DSC0003.xmp')).subject, ['elephant']);
  assert.deepEqual(read(rawJpeg).subject, ['elephant']);
  const storePath = join(previews, 'quenwick-keywords.json');
  const stored = await until('the keyword store', () => {
    const s = JSON.parse(readFileSync(storePath, 'utf8'));
    return s.tags[one].written ? s : null;
  });
  assert.deepEqual([stored.tags[one].writtenKeywords, stored.tags[two].ratingSaved, stored.brief], [['Sky'], 4, 'Kruger in May']);

  // Replace: the saved still is due again, and the keyword Quenwick didn't put there goes.
  await page.getByRole('radio', { name: 'Replace them with the approved ones' }).check();
  await page.getByText('2 saved files will be saved again to take out the other keywords.').waitFor();
  await page.getByRole('button', { name: 'Save to 2 files' }).click();
  await until('the replace plan', () => read(one).subject.join() === 'Lion,Sky');
  await page.getByText('Everything approved is saved.').waitFor({ timeout: 30000 });
  await page.getByRole('button', { name: /^Delete \d+ backups$/ }).waitFor({ timeout: 20000 });
  await saveScreenshot(page, 'metadata-save-keywords.png');

  // Restore originals: the files are as they came, and steps 3, 4 and 7 aren't done any more.
  await page.getByRole('button', { name: 'Restore all originals' }).click();
  await until('the restore', () => read(one).subject.join() === 'Lion,Tree' && read(two).rating === undefined);
  const saved = await until('the job file', () => {
    const j = JSON.parse(readFileSync(jobFile, 'utf8'));
    return j.done.length === 0 ? j : null;
  });
  assert.deepEqual(saved.done, []);
  await until('the store', () => {
    const tags = JSON.parse(readFileSync(storePath, 'utf8')).tags;
    return tags[one].written === false && tags[two].ratingSaved === 0 && !('writtenKeywords' in tags[one]);
  });
  // Everything is due again, the stars of the still not approved too.
  await page.getByRole('button', { name: 'Save to 3 files' }).waitFor({ timeout: 20000 });
  assert.deepEqual(errors, []);
});
