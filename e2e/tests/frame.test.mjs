// The window frame in Chromium against the real back end: start screen and recent jobs,
// the rail's step states, the palette, the shortcuts, job windows, the rail footer and
// the capture of uncaught errors.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, saveScreenshot, tempFolders, until } from '../harness.mjs';
import { openJobFile, writeJob } from './job-files.mjs';

function withRecentJobs(folders) {
  const dir = join(folders.config, 'com.brightfen.quenwick');
  mkdirSync(dir, { recursive: true });
  const jobs = [
    { path: join(folders.home, 'Pictures/Quenwick/Sabi Sand, May/quenwick-job.json'), name: 'Sabi Sand, May', savedAt: '2024-05-03T17:42:10.512Z' },
    { path: join(folders.home, 'Pictures/Quenwick/Okavango/quenwick-job.json'), name: 'Okavango <b>delta</b>', savedAt: '2024-04-20T08:00:00.000Z' },
  ];
  writeFileSync(join(dir, 'recent-jobs.json'), JSON.stringify(jobs));
  return jobs;
}

test('the start screen lists recent jobs and the rail shows a job not begun', async (t) => {
  const folders = tempFolders('frame');
  withRecentJobs(folders);
  const { page, errors } = await openPage(t, { folders });
  await page.getByRole('heading', { name: 'Start a job' }).waitFor();
  const recent = page.getByRole('region', { name: 'Recent jobs' });
  await recent.getByText('Sabi Sand, May').waitFor();
  // A name from a file is text, never markup.
  await recent.getByText('Okavango <b>delta</b>').waitFor();
  assert.equal(await recent.locator('b').count(), 0);
  assert.equal(await recent.getByRole('button', { name: 'Open' }).count(), 2);
  await page.getByText('What do you shoot?').waitFor();

  const steps = page.locator('.q-step');
  assert.equal(await steps.first().getAttribute('data-state'), 'todo');
  assert.equal(await steps.first().locator('.q-step-text').textContent(), 'Add folders');
  const rest = await steps.evaluateAll((els) => els.slice(1).map((e) => [e.dataset.state, e.querySelector('.q-step-text')?.textContent ?? '']));
  assert.ok(rest.length >= 5);
  for (const [state, text] of rest) assert.deepEqual([state, text], ['na', '']);

  // The footer: ExifTool's version, or its error text when it can't start; the key's status.
  await page.locator('.q-rail-footer').getByText(/ExifTool \d|ExifTool|exiftool/i).first().waitFor();
  await page.getByText('Not set up').waitFor();
  assert.equal(await page.title(), 'Quenwick');
  await page.setViewportSize({ width: 1320, height: 860 });
  await saveScreenshot(page, 'start-screen.png');
  assert.deepEqual(errors, []);
});

test('the palette finds commands, says when nothing matches, and greys steps without folders', async (t) => {
  const { page } = await openPage(t);
  await page.getByRole('heading', { name: 'Start a job' }).waitFor();
  await page.keyboard.press('Control+k');
  const palette = page.getByRole('dialog', { name: 'Go to or do anything' });
  await palette.waitFor();
  assert.equal(await palette.locator('[role=option][aria-disabled=true]').filter({ hasText: '2. Camera clocks' }).count(), 1);
  assert.equal(await palette.locator('[role=option][aria-disabled=false]').filter({ hasText: '1. Files & track' }).count(), 1);

  const input = palette.getByRole('combobox');
  await input.fill('tips reset');
  assert.deepEqual(await palette.locator('.q-palette-title').allTextContents(), ['Show tips again']);
  await input.fill('zebra');
  await palette.getByText('Nothing matches. Try a different word, or open Features to see everything.').waitFor();

  // Return runs the selected entry and closes the palette.
  await input.fill('every feature');
  await page.keyboard.press('Enter');
  await palette.waitFor({ state: 'detached' });

  await page.keyboard.press('Control+k');
  await palette.waitFor();
  // Escape reaches the palette from its field, which takes the focus once the palette is drawn.
  await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'combobox');
  await page.keyboard.press('Escape');
  await palette.waitFor({ state: 'detached' });
  // Ctrl+K toggles.
  await page.keyboard.press('Control+k');
  await palette.waitFor();
  await page.keyboard.press('Control+k');
  await palette.waitFor({ state: 'detached' });
});

test('Ctrl shortcuts move between screens and open Find; Escape closes it', async (t) => {
  const folders = tempFolders('frame');
  const { jobFile } = writeJob(folders.home, 30);
  const { page } = await openPage(t, { folders });
  await openJobFile(page, jobFile);
  assert.equal(await page.title(), 'Sabi Sand, May · Quenwick');
  // A job opens at the step it was saved at; Ctrl+0 is the overview.
  await page.getByRole('heading', { name: 'Files & track' }).waitFor();
  await page.keyboard.press('Control+0');
  await page.getByRole('heading', { name: 'Sabi Sand, May' }).waitFor();

  await page.keyboard.press('Control+2');
  await page.getByText(/^Step 2 of \d+ · Location$/).waitFor();
  await page.getByRole('heading', { name: 'Camera clocks' }).waitFor();
  await page.keyboard.press('Control+0');
  await page.getByRole('heading', { name: 'Sabi Sand, May' }).waitFor();
  await page.keyboard.press('Control+Shift+F');
  const find = page.getByRole('dialog', { name: 'Find in all jobs' });
  await find.waitFor();
  // Screen shortcuts are ignored while an overlay is open.
  await page.keyboard.press('Control+1');
  assert.equal(await page.getByRole('heading', { name: 'Sabi Sand, May' }).count(), 1);
  await page.keyboard.press('Escape');
  await find.waitFor({ state: 'detached' });
  await page.keyboard.press('Control+b');
  // The browse view shows the job's pictures.
  await page.getByRole('heading', { name: 'Browse, map & touch up' }).waitFor();
  await page.getByRole('list', { name: 'Pictures' }).getByRole('button', { name: 'IMG_1001.JPG' }).waitFor();
});

test('the rail shows the step states of a job with files', async (t) => {
  const folders = tempFolders('frame');
  const { jobFile } = writeJob(folders.home, 40);
  const { page } = await openPage(t, { folders });
  await openJobFile(page, jobFile);
  await page.locator('.q-rail').getByRole('button', { name: 'Job overview' }).click();
  await page.getByRole('heading', { name: 'Sabi Sand, May' }).waitFor();
  const state = async (step) => {
    const b = page.locator(`.q-step[data-step="${step}"]`);
    return [await b.getAttribute('data-state'), await b.locator('.q-step-text').textContent()];
  };
  // 40 files, one left out; neither camera's clock is set; the files without GPS have no position yet,
  // and of the stills 17 carry the camera's GPS.
  assert.deepEqual(await state(0), ['done', '39 files · track added']);
  assert.deepEqual(await state(1), ['todo', '2 cameras to set']);
  assert.deepEqual(await state(2), ['partial', '22 with no position']);
  assert.deepEqual(await state(3), ['partial', '17 of 39 have GPS']);
  // The background pass makes the previews of the 39 stills after the folders are read; the step
  // counts it while it runs and is done once every still has one.
  await until('the background previews to end', async () => (await state(5))[0] === 'done');
  assert.deepEqual(await state(5), ['done', 'All ready']);
  assert.deepEqual(await state(6), ['partial', '12 of 31 approved']);
  await page.getByText('Step 2 · Camera clocks').waitFor();
});

test('an opened job keeps its camera clocks, pins and workspace: the rail and the steps agree with its file', async (t) => {
  const folders = tempFolders('frame-reopen');
  const { jobFile } = writeJob(folders.home, 12, {
    change: (doc) => ({
      ...doc,
      clocks: { 'Canon Canon EOS R5': { mode: 'zone', cameraZone: '+02:00' } },
      pins: [{ id: 'p1', name: 'Dam hide', lat: -24.8, lon: 31.5, paths: [] }],
      workspace: { media: 'stills', parts: { location: true, credits: true, keywords: false }, features: {} },
    }),
  });
  const { page } = await openPage(t, { folders });
  await openJobFile(page, jobFile);
  // The Canon's clock comes from the file; only the Leica is left to set.
  const step1 = page.locator('.q-step[data-step="1"]');
  await step1.locator('.q-step-text').filter({ hasText: '1 camera to set' }).waitFor();
  // The job's own workspace has the keywords part off, so its step for saving keywords isn't listed.
  assert.equal(await page.locator('.q-step[data-step="7"]').count(), 0);
  assert.equal(await page.locator('.q-step[data-step="3"]').count(), 1);
  await saveScreenshot(page, 'frame-reopened-job.png');
});

test('New window opens a job window labelled "job-" and the time in base 36, on the start screen', async (t) => {
  const { context, page } = await openPage(t);
  await page.getByRole('heading', { name: 'Start a job' }).waitFor();
  const before = Date.now();
  const [popup] = await Promise.all([context.waitForEvent('page'), page.getByRole('button', { name: 'New window' }).click()]);
  await popup.waitForLoadState();
  const label = new URL(popup.url()).searchParams.get('window');
  assert.match(label, /^job-[0-9a-z]+$/);
  const ms = parseInt(label.slice(4), 36);
  assert.ok(ms >= before - 1000 && ms <= Date.now() + 1000, `label time ${ms}`);
  await popup.waitForFunction(() => window.quenwick !== undefined);
  assert.equal(await popup.evaluate(() => window.quenwick.windowLabel()), label);
  await popup.getByRole('heading', { name: 'Start a job' }).waitFor();
  assert.equal(await popup.title(), 'Quenwick');
});

test('an uncaught error is reported once per page life', async (t) => {
  const { page } = await openPage(t);
  await page.getByRole('heading', { name: 'Start a job' }).waitFor();
  const raise = (message) =>
    page.evaluate((m) => {
      setTimeout(() => {
        throw new Error(m);
      }, 0);
    }, message);
  await raise('lens cap on');
  const toast = page.getByRole('alert').filter({ hasText: 'Something went wrong: Error: lens cap on.' });
  await toast.waitFor();
  await toast.getByRole('button', { name: 'Not now' }).click();
  await toast.waitFor({ state: 'detached' });
  // The same error again, then another one after it: once the second is reported, the first
  // has been dealt with.
  await page.evaluate(() => {
    setTimeout(() => {
      throw new Error('lens cap on');
    }, 0);
    setTimeout(() => void Promise.reject(new Error('card full')), 0);
  });
  await page.getByRole('alert').filter({ hasText: 'Something went wrong: Error: card full.' }).waitFor();
  assert.equal(await page.getByText(/lens cap on/).count(), 0, 'the same error is not reported twice');
});
