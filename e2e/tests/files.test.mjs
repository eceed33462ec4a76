// The every-file screen in Chromium against the real back end, with a job of real files: listing,
// searching, filtering, paging, leaving out and bringing back, and the CSV list written by
// the program into the job's folder.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, saveScreenshot, tempFolders, until } from '../harness.mjs';
import { LEICA, openJobFile, writeJob } from './job-files.mjs';

async function openFiles(t, n, options) {
  const folders = tempFolders('files');
  const shoot = writeJob(folders.home, n, options);
  const opened = await openPage(t, { folders });
  const { page } = opened;
  await openJobFile(page, shoot.jobFile);
  await page.getByRole('button', { name: 'Every file', exact: true }).click();
  await page.getByRole('heading', { name: 'Every file' }).waitFor();
  return { ...opened, ...shoot };
}

const chip = (page, name) => page.getByRole('group', { name: 'Show' }).getByRole('button', { name: new RegExp(`^${name} \\d`) });
const chipCount = async (page, name) => Number((await chip(page, name).locator('.q-chip-count').textContent()).replace(/\D/g, ''));
const rowNames = (page) => page.locator('.q-table tbody .q-file-name').allTextContents();

test('lists every file a page at a time, and searches and filters them', async (t) => {
  const { page, paths, tags } = await openFiles(t, 250);
  assert.equal(await chipCount(page, 'All'), 249); // one file is left out
  assert.equal(await chipCount(page, 'Left out'), 1);
  await page.getByText('1–100 of 249').waitFor();
  assert.equal(await page.locator('.q-table tbody tr').count(), 100);
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByText('101–200 of 249').waitFor();
  await page.getByRole('button', { name: 'Last page' }).click();
  await page.getByText('201–249 of 249').waitFor();
  await page.getByText('Page 3 of 3').waitFor();
  assert.ok(await page.getByRole('button', { name: 'Next' }).isDisabled());
  assert.ok(await page.getByRole('button', { name: 'Last page' }).isDisabled());

  // Searching goes back to the first page; every chip counts what the search keeps.
  const search = page.getByRole('searchbox', { name: 'Search files' });
  await search.fill('waterhole');
  await page.getByText('Page 3 of 3').waitFor({ state: 'detached' });
  // The keyword store's records are searched: every active file whose tag holds the word, no other.
  const withWord = paths.filter((p, i) => i !== 3 && tags[p]?.keywords.includes('waterhole'));
  assert.ok(withWord.length > 0);
  assert.equal(await chipCount(page, 'All'), withWord.length);
  const names = new Set(withWord.map((p) => p.split('/').pop()));
  const found = await rowNames(page);
  assert.equal(found.length, Math.min(100, withWord.length));
  assert.deepEqual(found.filter((n) => !names.has(n)), []);
  // Of those, the files with GPS from the camera say so, the others have none.
  await page.locator('.q-table tbody').getByText('From the camera').first().waitFor();
  assert.ok((await chipCount(page, 'No position')) > 0);

  await search.fill('no such estate');
  await page.getByText('No files match.').waitFor();
  for (const name of ['All', 'No position', 'Not tagged', 'Left out']) assert.equal(await chipCount(page, name), 0, name);

  await search.fill('');
  await page.getByRole('combobox', { name: 'Camera' }).selectOption({ label: LEICA });
  const leica = await rowNames(page);
  assert.ok(leica.length > 0 && leica.every((n) => /^L100\d+\.JPG$/.test(n)), leica.join());
  await page.getByRole('combobox', { name: 'Camera' }).selectOption({ label: 'All cameras' });
  await chip(page, 'Not tagged').click();
  const statuses = await page.locator('.q-table tbody .q-file-status').allTextContents();
  assert.ok(statuses.length > 0 && statuses.every((s) => s === 'Not tagged' || s === 'Tagging failed'), statuses.join());
});

test('leaves a file out and brings it back', async (t) => {
  const { page } = await openFiles(t, 12);
  const first = (await rowNames(page))[0];
  const row = page.locator('.q-table tbody tr').filter({ hasText: first });
  await row.getByRole('button', { name: 'Leave out' }).click();
  assert.ok(!(await rowNames(page)).includes(first));
  assert.equal(await chipCount(page, 'Left out'), 2);
  await chip(page, 'Left out').click();
  assert.ok((await rowNames(page)).includes(first));
  await page.locator('.q-table tbody tr').filter({ hasText: first }).getByRole('button', { name: 'Bring back' }).click();
  assert.equal(await chipCount(page, 'Left out'), 1);
  // The overview counts the left-out files too.
  await page.getByRole('button', { name: 'Job overview' }).click();
  await page.getByRole('button', { name: '1 left out' }).click();
  await page.getByRole('heading', { name: 'Every file' }).waitFor();
  assert.equal(await page.locator('.q-table tbody tr').count(), 1);
});

test('exports the filtered list as a CSV beside the job file, formulas guarded', async (t) => {
  const { page, jobFile, dir } = await openFiles(t, 20, {
    names: { 0: 'Kruger, day 1.JPG' },
    tags: {
      1: { caption: '=HYPERLINK("http://example.invalid","Click")', error: '' },
      2: { caption: 'The <script>alert(1)</script> "big" male', error: '' },
    },
  });
  // Captions from files are shown as text.
  await page.setViewportSize({ width: 1320, height: 860 });
  assert.equal(await page.locator('.q-table script').count(), 0);
  await page.getByRole('button', { name: 'Export list (CSV)' }).click();
  const csvPath = join(jobFile, '..', 'Sabi Sand May files.csv');
  const text = await until('the list to be exported', () => readFileSync(csvPath, 'utf8') || undefined);
  assert.ok(text.startsWith('\uFEFFFile Name,Folder,Camera,Date and time (camera clock),"Time (UTC, corrected)",Latitude,Longitude,'));
  assert.ok(text.endsWith('\r\n'));
  const lines = text.slice(1).split('\r\n');
  assert.equal(lines.length, 1 + 19 + 1); // header, the listed files, the final CR LF
  assert.ok(lines.some((l) => l.startsWith(`"Kruger, day 1.JPG",${join(dir, '101DAY')},`)), lines.join('\n'));
  assert.ok(text.includes(`"'=HYPERLINK(""http://example.invalid"",""Click"")"`));
  assert.ok(text.includes('"The <script>alert(1)</script> ""big"" male"'));
  await saveScreenshot(page, 'job-window-files.png');
});

test('a job window with a few files looks finished', async (t) => {
  const { page } = await openFiles(t, 40);
  await page.setViewportSize({ width: 1320, height: 860 });
  await saveScreenshot(page, 'job-window-files-few.png');
  await page.getByRole('button', { name: 'Job overview' }).click();
  await page.getByRole('heading', { name: 'Sabi Sand, May' }).waitFor();
  await saveScreenshot(page, 'job-window-overview.png');
});
