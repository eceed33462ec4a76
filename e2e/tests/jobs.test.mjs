// A job as the user makes it: folders of JPEGs tagged by ExifTool are added, the job file is
// written in its exact form, and after a reload the job opens again from Recent jobs. A file
// that isn't a job is refused and leaves the page as it was.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { openPage, savedJson, saveScreenshot, tempFolders } from '../harness.mjs';
import { savedJob, waitForFile } from './job-files.mjs';

function jpeg(path, when, extra = []) {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=gray:s=32x24', '-frames:v', '1', path]);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=Canon', '-Model=Canon EOS R5', '-SerialNumber=0123456', `-DateTimeOriginal=${when}`, ...extra, path]);
}

function shootFolder(home, name) {
  const dir = join(home, 'shoot', name);
  mkdirSync(dir, { recursive: true });
  jpeg(join(dir, 'IMG_0001.JPG'), '2024:05:01 09:30:00', ['-GPSLatitude=-24.5', '-GPSLatitudeRef=S', '-GPSLongitude=31.5', '-GPSLongitudeRef=E']);
  jpeg(join(dir, 'IMG_0002.JPG'), '2024:05:01 09:31:00');
  return dir;
}

// The recent jobs as the page keeps them, once `done` holds for the list.
const recentJobs = (folders, done) => savedJson(join(folders.config, 'com.brightfen.quenwick', 'recent-jobs.json'), done);

// Answers the browser shell's choosers (prompts) with these paths, and its questions with yes.
function answerDialogs(page, paths) {
  page.on('dialog', (d) => {
    const p = paths();
    void (d.type() === 'prompt' ? d.accept(Array.isArray(p) ? JSON.stringify(p) : p) : d.accept());
  });
}

test('folders become a job saved as quenwick-job.json, and the job opens again from Recent jobs', async (t) => {
  const folders = tempFolders('jobs');
  const dir = shootFolder(folders.home, 'Day 1');
  const { page, errors } = await openPage(t, { folders });
  await page.setViewportSize({ width: 1280, height: 800 });
  answerDialogs(page, () => [dir]);

  await page.getByRole('button', { name: 'Add folders of photos and clips…' }).click();
  await page.waitForFunction(() => document.title === 'Day 1 · Quenwick');
  const workDir = await page.evaluate(() => window.quenwick.invoke('default_work_dir', { job: 'Day 1' }));
  const jobFile = `${workDir}/quenwick-job.json`;
  const text = await waitForFile(jobFile);
  const saved = JSON.parse(text);
  // The exact form: one space of indentation, the keys in their order, the new job's values.
  assert.equal(text, JSON.stringify(saved, null, 1));
  assert.deepEqual(Object.keys(saved).slice(0, 5), ['version', 'savedAt', 'folders', 'tracks', 'usePhotoTrack']);
  assert.deepEqual(Object.keys(saved).slice(-2), ['done', 'step']);
  assert.match(saved.savedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.deepEqual(
    { version: saved.version, folders: saved.folders, outDir: saved.outDir, exportDir: saved.exportDir, setupDone: saved.setupDone, step: saved.step, model: saved.model },
    { version: 1, folders: [dir], outDir: `${workDir}/previews`, exportDir: `${workDir}/exports`, setupDone: false, step: 0, model: 'gemini-2.5-flash' },
  );
  assert.equal('edits' in saved || 'workspace' in saved, false);
  const recent = await recentJobs(folders, (list) => list.length > 0);
  assert.deepEqual(recent.map((r) => [r.path, r.name]), [[jobFile, 'Day 1']]);
  await page.locator('.q-rail').getByRole('button', { name: 'Every file' }).click();
  await page.getByText('IMG_0002.JPG').first().waitFor();
  await saveScreenshot(page, 'jobs-added-folder.png');

  // A new page: the job is in Recent jobs and opens at the step it was saved at.
  await page.reload();
  await page.waitForFunction(() => window.quenwick !== undefined);
  // Written after the reload, so no save of the page before it can come after.
  writeFileSync(jobFile, JSON.stringify({ ...saved, step: 12, job: 'Kruger, May' }, null, 1));
  const entry = page.locator('.q-recent-list li', { hasText: 'Day 1' });
  await entry.getByRole('button', { name: 'Open' }).click();
  await page.waitForFunction(() => document.title === 'Kruger, May · Quenwick');
  await page.locator('.q-rail').getByRole('button', { name: 'Every file' }).click();
  await page.getByText('IMG_0001.JPG').first().waitFor();
  await saveScreenshot(page, 'jobs-opened-from-recent.png');
  // Opening clamps the step; the next save writes it so.
  await savedJob(jobFile, (j) => j.step === 8 && j.job === 'Kruger, May');

  // The library is rebuilt from the recent jobs' files.
  await page.keyboard.press('Control+Shift+F');
  const find = page.getByRole('dialog', { name: 'Find in all jobs' });
  await find.getByText(/^Library: /).click();
  await find.getByRole('button', { name: 'Rebuild from recent jobs' }).click();
  await find.getByText('Rebuilt from 1 of 1 recent jobs.').waitFor();
  // The open job is also indexed 8 s after it changed, with its scanned files, so only the job count is sure.
  await find.getByText(/^Library: 1 job, \d+ files$/).waitFor();
  assert.deepEqual(errors, []);
});

test('a file that is not a Quenwick job is refused and the page stays as it was', async (t) => {
  const folders = tempFolders('jobs');
  const { page, server, errors } = await openPage(t, { folders });
  const foreign = server.write('Pictures/Quenwick/Old/quenwick-job.json', JSON.stringify({ version: 2, folders: ['/x'] }));
  answerDialogs(page, () => foreign);
  await page.getByRole('button', { name: 'Open a saved job…' }).click();
  await page.getByText("That isn't a Quenwick job file.").first().waitFor();
  assert.equal(await page.title(), 'Quenwick');
  assert.deepEqual(errors, []);
});

test('Find searches the library and opens the job of a hit', async (t) => {
  const folders = tempFolders('jobs');
  const dir = shootFolder(folders.home, 'Sabi Sand');
  const { page, server, errors } = await openPage(t, { folders });
  await page.setViewportSize({ width: 1280, height: 800 });
  const jobFile = server.write('Pictures/Quenwick/Sabi Sand/quenwick-job.json', JSON.stringify({ version: 1, folders: [dir], job: 'Sabi Sand, May', client: 'Acme' }, null, 1));
  const file = (name, keywords, caption) => ({
    path: `${dir}/${name}`, fileName: name, kind: 'still', day: '2024-05-01', place: 'Mala Mala', estate: '', town: '', country: 'South Africa',
    lat: null, lon: null, camera: 'Canon EOS R5', stars: 4, keywords, caption, headline: '', summary: '', transcript: '', preview: '',
  });
  await page.evaluate(
    (job) => window.quenwick.invoke('library_index_job', { job }),
    { jobFile, name: 'Sabi Sand, May', client: 'Acme', files: [file('IMG_0001.JPG', ['leopard', 'tree'], 'A leopard resting in a marula tree'), file('IMG_0002.JPG', ['elephant'], '')] },
  );

  await page.keyboard.press('Control+Shift+F');
  const find = page.getByRole('dialog', { name: 'Find in all jobs' });
  await find.getByText('Library: 1 job, 2 files').waitFor();
  await find.getByRole('searchbox', { name: 'Search' }).fill('leopard');
  const group = find.getByRole('region', { name: 'Sabi Sand, May' });
  await group.getByText('Sabi Sand, May · Acme · 1 file').waitFor();
  await group.getByText('A leopard resting in a marula tree').waitFor();
  assert.equal(await group.getByText('IMG_0002.JPG').count(), 0);
  await saveScreenshot(page, 'jobs-find-results.png');

  await find.getByRole('searchbox', { name: 'Search' }).fill('zebra');
  await find.getByText('Nothing found.').waitFor();
  await find.getByRole('searchbox', { name: 'Search' }).fill('elephant');
  await group.getByRole('button', { name: 'Open job' }).click();
  await find.waitFor({ state: 'detached' });
  await page.waitForFunction(() => document.title === 'Sabi Sand, May · Quenwick');
  await page.getByText('IMG_0002.JPG is in Sabi Sand.').waitFor();
  assert.deepEqual(errors, []);
});

test('merging a second job adds its folders and pins, and the current job keeps its own', async (t) => {
  const folders = tempFolders('jobs');
  const first = shootFolder(folders.home, 'Day 1');
  const second = shootFolder(folders.home, 'Day 2');
  const { page, server, errors } = await openPage(t, { folders });
  const other = server.write(
    'Pictures/Quenwick/Day 2/quenwick-job.json',
    JSON.stringify({ version: 1, folders: [second], job: 'Second', clocks: { cam: { mode: 'other' } }, pins: [{ id: 'p2', name: 'Hide', lat: 1, lon: 2, paths: [] }] }, null, 1),
  );
  let answer = [first];
  answerDialogs(page, () => answer);
  await page.getByRole('button', { name: 'Add folders of photos and clips…' }).click();
  await page.waitForFunction(() => document.title === 'Day 1 · Quenwick');
  answer = other;
  await page.locator('.q-rail').getByRole('button', { name: 'Merge…' }).click();
  await page.getByText('Merged "Day 2" into this job.').waitFor();
  // The current job's (empty) name took the other's; its folders come first.
  await page.waitForFunction(() => document.title === 'Second · Quenwick');
  // The job's own file, as Recent jobs lists it.
  const recent = await recentJobs(folders, (list) => list.length > 0);
  const jobFile = recent[0].path;
  assert.notEqual(jobFile, other);
  const saved = await savedJob(jobFile, (j) => j.folders.length === 2 && j.pins.length === 1);
  assert.deepEqual(saved.folders, [first, second]);
  assert.deepEqual(saved.clocks, { cam: { mode: 'other' } });
  assert.equal(JSON.parse(readFileSync(other, 'utf8')).job, 'Second');
  assert.deepEqual(errors, []);
});

test('a keyword store beside the folder is picked up, and Find finds its keywords in the job', async (t) => {
  const folders = tempFolders('jobs');
  const dir = shootFolder(folders.home, 'Mala Mala');
  const store = join(dir, 'Quenwick previews', 'quenwick-keywords.json');
  mkdirSync(join(dir, 'Quenwick previews'), { recursive: true });
  const tag = { keywords: ['leopard', 'marula'], caption: 'A leopard in a marula tree', headline: '', rating: 4, approved: true, written: false, error: '' };
  writeFileSync(store, JSON.stringify({ tags: { [join(dir, 'IMG_0001.JPG')]: tag }, previews: {}, brief: 'Leopards of Mala Mala', prompt: '', promptFrom: 'general', transcripts: {} }, null, 2));
  const { page, errors, calls } = await openPage(t, { folders });
  await page.setViewportSize({ width: 1280, height: 800 });
  answerDialogs(page, () => [dir]);
  await page.getByRole('button', { name: 'Add folders of photos and clips…' }).click();
  await page.waitForFunction(() => document.title === 'Mala Mala · Quenwick');
  await page.getByRole('button', { name: 'Activity log' }).click();
  await page.getByRole('region', { name: 'Activity log' }).getByText('Picked up keywords saved from an earlier session.').waitFor();
  await page.getByRole('button', { name: 'Hide log' }).click();
  // The job is indexed 8 s after it changed, with the store's keywords on its files.
  await calls.answered('library_index_job');
  const find = page.getByRole('dialog', { name: 'Find in all jobs' });
  await page.keyboard.press('Control+Shift+F');
  await find.getByText('Library: 1 job, 2 files').waitFor();
  await find.getByRole('searchbox', { name: 'Search' }).fill('marula');
  const group = find.getByRole('region', { name: 'Mala Mala' });
  await group.getByText('A leopard in a marula tree').waitFor();
  assert.equal(await group.getByText('IMG_0002.JPG').count(), 0);
  // The store is written back as it was read, with its keys in order.
  const saved = JSON.parse(readFileSync(store, 'utf8'));
  assert.deepEqual(Object.keys(saved), ['tags', 'previews', 'brief', 'prompt', 'promptFrom', 'transcripts']);
  assert.equal(saved.brief, 'Leopards of Mala Mala');
  assert.deepEqual(errors, []);
});
