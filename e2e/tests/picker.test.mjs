// Pick selects against the real back end: a folder of generated DNGs (one whose embedded JPEG is
// copied out of it, one too small for that, whose full size is made as a preview, one, named as a Canon RAW, with
// its camera JPEG beside it and a sidecar) and ExifTool-tagged JPEGs of another camera. The user
// gives stars, rejects, undoes, looks at a burst and at 100%, saves the stars (read back with
// ExifTool), moves the unrated and rejected frames to the Trash of the temporary XDG_DATA_HOME
// and puts them back, and the .trashinfo records go with them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { openPage, saveScreenshot, tempFolders, until } from '../harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const stillsTool = resolve(here, '..', '..', 'build', 'libs', 'rawdecode', 'quenwick_test_stills');

/** A DNG of the test writer (under the name given), tagged as a Canon frame taken at `when` (with hundredths). */
function dng(path, { preview, orientation = 1, when, hundredths }) {
  execFileSync(stillsTool, [path, '--preview', String(preview[0]), String(preview[1]), '--orientation', String(orientation)]);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=Canon', '-Model=Canon EOS R5', '-SerialNumber=0123', `-DateTimeOriginal=${when}`, `-SubSecTimeOriginal=${hundredths}`, path]);
}

/** A camera JPEG: a test picture from ffmpeg, tagged by ExifTool. */
function jpeg(path, { make, model, serial, when, hundredths, frame }) {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=s=1800x1200:r=1,trim=start_frame=${frame}`, '-frames:v', '1', '-q:v', '4', path]);
  execFileSync('exiftool', ['-q', '-overwrite_original', `-Make=${make}`, `-Model=${model}`, `-SerialNumber=${serial}`, `-DateTimeOriginal=${when}`, `-SubSecTimeOriginal=${hundredths}`, path]);
}

const rating = (path) => JSON.parse(execFileSync('exiftool', ['-j', '-XMP-xmp:Rating', path], { encoding: 'utf8' }))[0].Rating;

test('picking with stars, rejects, undo, a burst and 100%, stars saved, unrated frames to the Trash and back', async (t) => {
  assert.ok(existsSync(stillsTool), `build the tests first: ${stillsTool}`);
  const folders = tempFolders('picker');
  const shoot = join(folders.home, 'shoot', 'Pick');
  const dir = join(shoot, '100DAY');
  const previews = join(folders.home, 'previews');
  mkdirSync(dir, { recursive: true });
  mkdirSync(previews, { recursive: true });
  const p = (name) => join(dir, name);
  // DNG_0001 and DNG_0002 are one burst (a quarter of a second apart); IMG_0003 (a DNG under a
  // Canon RAW's name, as DNGs carry their own metadata and pair with no JPEG) has its JPEG twin and a sidecar.
  dng(p('DNG_0001.DNG'), { preview: [2400, 1600], orientation: 6, when: '2024:05:01 09:30:00', hundredths: '25' });
  dng(p('DNG_0002.DNG'), { preview: [400, 300], when: '2024:05:01 09:30:00', hundredths: '50' });
  dng(p('IMG_0003.CR2'), { preview: [400, 300], when: '2024:05:01 09:40:00', hundredths: '00' });
  jpeg(p('IMG_0003.JPG'), { make: 'Canon', model: 'Canon EOS R5', serial: '0123', when: '2024:05:01 09:40:00', hundredths: '00', frame: 1 });
  writeFileSync(p('IMG_0003.xmp'), '<x:xmpmeta xmlns:x="adobe:ns:meta/"/>\n');
  const leica = { make: 'Leica Camera AG', model: 'LEICA SL2-S', serial: '5566' };
  jpeg(p('L1000004.JPG'), { ...leica, when: '2024:05:01 10:00:00', hundredths: '00', frame: 2 });
  jpeg(p('L1000005.JPG'), { ...leica, when: '2024:05:01 10:00:02', hundredths: '00', frame: 3 });
  jpeg(p('L1000006.JPG'), { ...leica, when: '2024:05:01 10:00:04', hundredths: '00', frame: 4 });
  // The shoot's folder stands in for a mounted drive named "Pick".
  const table = join(folders.root, 'volumes.json');
  writeFileSync(table, JSON.stringify([{ mount: shoot, device: 'disk:pick', physical: true, network: false, fsType: 'exfat', volumeId: 'uuid:pick', free: 500e9 }]));

  const { page, server, errors } = await openPage(t, { folders, env: { QUENWICK_TEST_VOLUMES: table } });
  await page.setViewportSize({ width: 1400, height: 900 });
  const jobFile = server.write('Pictures/Quenwick/Pick/quenwick-job.json', JSON.stringify({
    version: 1, folders: [shoot], outDir: previews, job: 'Pick test', stillWrite: 'inside', rawWriteOk: true, step: 0,
  }, null, 1));
  page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(jobFile) : d.accept()));
  await page.getByRole('button', { name: 'Open a saved job…' }).click();
  await page.waitForFunction(() => document.title === 'Pick test · Quenwick');
  const savedJob = (done) => until('the job file', () => {
    const j = JSON.parse(readFileSync(jobFile, 'utf8'));
    return done(j) ? j : null;
  });

  // The rail's button opens the picker once the stills have previews.
  const open = page.getByRole('button', { name: 'Pick selects', exact: true });
  await open.waitFor();
  await until('previews to be there', () => open.isEnabled());
  await open.click();
  const picker = page.getByRole('dialog', { name: 'Pick selects' });
  const bar = picker.getByTestId('pick-bar');
  // Six frames: the camera JPEG of IMG_0003 goes with it and isn't a frame of its own.
  await bar.filter({ hasText: '1 of 6 · 0 starred · 0 rejected · 6 unrated' }).waitFor();
  const picture = picker.locator('.q-pick-frame img').first();
  const src = () => picture.getAttribute('src');

  // DNG_0001's embedded JPEG (over 150,000 bytes) is copied out of it and turned upright.
  await until('the embedded JPEG', async () => decodeURIComponent((await src()) ?? '').includes('/pick-full/'));
  await until('the picture to load', () => picture.evaluate((img) => img.complete && img.naturalWidth === 2400));
  const box = await picker.locator('.q-pick-frame').first().boundingBox();
  assert.ok(box.height > box.width, `a portrait frame: ${JSON.stringify(box)}`);
  await picker.getByTestId('burst-label').filter({ hasText: /^burst 1 of 2/ }).waitFor();
  // The histogram reads the picture's pixels in the window.
  await page.keyboard.press('h');
  await picker.getByTestId('histogram').waitFor();
  await saveScreenshot(page, 'picker-one.png');
  await page.keyboard.press('h');

  // Stars, then the next frame; its small embedded JPEG gives way to a full-size preview.
  await page.keyboard.press('3');
  await picker.getByText('★★★', { exact: true }).first().waitFor();
  await bar.filter({ hasText: '2 of 6 · 1 starred · 0 rejected · 5 unrated' }).waitFor();
  await until('the full-size preview', async () => decodeURIComponent((await src()) ?? '').includes('/previews/full/'));

  // Reject, undo, reject again.
  await page.keyboard.press('x');
  await bar.filter({ hasText: '3 of 6 · 1 starred · 1 rejected · 4 unrated' }).waitFor();
  await page.keyboard.press('Control+z');
  await bar.filter({ hasText: '3 of 6 · 1 starred · 0 rejected · 5 unrated' }).waitFor();
  await page.keyboard.press('k');
  await page.keyboard.press('Delete');
  await bar.filter({ hasText: '3 of 6 · 1 starred · 1 rejected · 4 unrated' }).waitFor();
  let saved = await savedJob((j) => j.rejects?.length === 1 && Object.keys(j.picks ?? {}).length === 1);
  assert.deepEqual([saved.picks, saved.rejects], [{ [p('DNG_0001.DNG')]: 3 }, [p('DNG_0002.DNG')]]);

  // The burst, side by side.
  await page.keyboard.press('Home');
  await page.keyboard.press('b');
  await until('the burst', async () => (await picker.locator('.q-pick-main.is-burst .q-pick-picture').count()) === 2);
  await saveScreenshot(page, 'picker-burst.png');

  // 100% at the focus point: one picture pixel per screen pixel.
  await page.keyboard.press('e');
  await page.keyboard.press('z');
  await picker.getByText('100%', { exact: true }).waitFor();
  const full = await picker.locator('.q-pick-frame').first().boundingBox();
  assert.deepEqual([Math.round(full.width), Math.round(full.height)], [1600, 2400]);
  await page.keyboard.press('z');
  await picker.getByText('Fit', { exact: true }).waitFor();

  // Compare, then the grid; five stars on the first Leica frame.
  await page.keyboard.press('c');
  await until('two frames compared', async () => (await picker.locator('.q-pick-main.is-compare .q-pick-picture').count()) === 2);
  await saveScreenshot(page, 'picker-compare.png');
  await page.keyboard.press('g');
  const cells = picker.getByRole('gridcell');
  await until('the grid', async () => (await cells.count()) === 6);
  await cells.nth(3).click();
  await page.keyboard.press('5');
  await bar.filter({ hasText: / · 2 starred · 1 rejected · 3 unrated$/ }).waitFor();
  await saveScreenshot(page, 'picker-grid.png');

  // Saving the stars into the files, read back by ExifTool.
  await picker.getByRole('button', { name: 'Save stars to 2 files' }).click();
  await picker.getByText('Stars saved into 2 files.').waitFor({ timeout: 30000 });
  await picker.getByRole('button', { name: 'Stars saved' }).waitFor();
  assert.deepEqual([rating(p('DNG_0001.DNG')), rating(p('L1000004.JPG')), rating(p('L1000005.JPG'))], [3, 5, undefined]);
  saved = await savedJob((j) => Object.keys(j.picksSaved ?? {}).length === 2);
  assert.deepEqual(saved.picksSaved, { [p('DNG_0001.DNG')]: 3, [p('L1000004.JPG')]: 5 });

  // The unrated frames, then the rejected one too, to the Trash.
  await picker.getByRole('button', { name: 'Move unrated to Trash…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Move 3 frames to the Trash?' });
  await dialog.getByText(
    "3 frames have no stars and aren't discarded. With 2 more files (backups, sidecars and JPEG twins), that's 5 files, ",
    { exact: false },
  ).waitFor();
  await dialog.getByText(/, on Pick\.$/).waitFor();
  await dialog.getByLabel('Also the 1 discarded or left-out frame').check();
  await page.getByRole('dialog', { name: 'Move 4 frames to the Trash?' }).getByText(/that's 6 files, \d+ MB, on Pick\.$/).waitFor();
  await saveScreenshot(page, 'picker-trash-dialog.png');
  await page.getByRole('button', { name: 'Move to Trash' }).click();
  const trashed = page.getByRole('region', { name: 'Trash' });
  await trashed.getByText('Moved 4 frames (6 files with backups and sidecars) to the Trash.').waitFor({ timeout: 30000 });
  await trashed.getByText('Moved 6 files to the Trash.').waitFor();
  await bar.filter({ hasText: / of 2 · 2 starred · 0 rejected · 0 unrated$/ }).waitFor();
  await saveScreenshot(page, 'picker-trash-banner.png');
  const trash = join(folders.data, 'Trash');
  const gone = ['DNG_0002.DNG', 'IMG_0003.CR2', 'IMG_0003.JPG', 'IMG_0003.xmp', 'L1000005.JPG', 'L1000006.JPG'];
  for (const name of gone) assert.equal(existsSync(p(name)), false, name);
  assert.deepEqual(readdirSync(join(trash, 'info')).sort(), gone.map((n) => `${n}.trashinfo`).sort());
  saved = await savedJob((j) => (j.rejects ?? []).length === 0);
  assert.deepEqual(saved.picks, { [p('DNG_0001.DNG')]: 3, [p('L1000004.JPG')]: 5 });

  // Put back: every file where it was, the Trash's records gone, the rejection back in the job.
  await trashed.getByRole('button', { name: 'Put back' }).click();
  await trashed.getByText('Put 6 files back from the Trash.').waitFor({ timeout: 30000 });
  for (const name of gone) assert.ok(existsSync(p(name)), name);
  assert.deepEqual(readdirSync(join(trash, 'info')), []);
  await bar.filter({ hasText: / of 6 · 2 starred · 1 rejected · 3 unrated$/ }).waitFor();
  saved = await savedJob((j) => (j.rejects ?? []).length === 1);
  assert.deepEqual(saved.rejects, [p('DNG_0002.DNG')]);

  // Escape backs out step by step and, with stars not yet saved, asks before closing.
  await page.keyboard.press('e');
  await page.keyboard.press('End');
  await page.keyboard.press('2');
  await picker.getByRole('button', { name: 'Save stars to 1 file' }).waitFor();
  await page.keyboard.press('Escape');
  const ask = page.getByRole('dialog', { name: 'Save the stars into the files?' });
  await ask.waitFor();
  await ask.getByText('1 frame has stars that are only in this job so far.', { exact: false }).waitFor();
  await ask.getByRole('button', { name: 'Keep picking' }).click();
  // The next Escape is the picker's once the question has gone.
  await ask.waitFor({ state: 'detached' });
  await page.keyboard.press('Escape');
  await ask.getByRole('button', { name: 'Close, save later' }).click();
  await picker.waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
});
