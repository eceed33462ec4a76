// The frame and the job overview as a new user sees them, at the smallest window and a
// large one: the setup block stays closed once closed, every step is in the rail, a failed
// action says so on the screen, and the page's icon is served.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { openPage, saveScreenshot, tempFolders } from '../harness.mjs';
import { openJobFile, writeJob } from './job-files.mjs';

// Opens a job of `n` real files and shows its overview.
async function openJob(t, n, options) {
  const folders = tempFolders('overview');
  const { jobFile } = writeJob(folders.home, n, options);
  const opened = await openPage(t, { folders });
  await openJobFile(opened.page, jobFile);
  await opened.page.locator('.q-rail').getByRole('button', { name: 'Job overview' }).click();
  await opened.page.getByRole('heading', { name: 'Sabi Sand, May' }).waitFor();
  return opened;
}

const SIZES = [
  [1040, 680],
  [1920, 1080],
];

test('the job setup block stays hidden once skipped, also after leaving the overview', async (t) => {
  const { page, errors } = await openJob(t, 30);
  const setup = page.getByRole('region', { name: 'Set up this job' });
  await setup.waitFor();
  await setup.getByRole('button', { name: 'Skip for now' }).click();
  await setup.waitFor({ state: 'detached' });
  await page.locator('.q-rail').getByRole('button', { name: 'Every file' }).click();
  await page.getByRole('heading', { name: 'Every file' }).waitFor();
  await page.locator('.q-rail').getByRole('button', { name: 'Job overview' }).click();
  await page.getByRole('heading', { name: 'Sabi Sand, May' }).waitFor();
  assert.equal(await setup.count(), 0);

  // "Job setup" brings it back; "Done" with nothing set closes it without claiming a setup.
  await page.getByRole('button', { name: 'Job setup' }).click();
  await setup.getByRole('button', { name: 'Done' }).click();
  await setup.waitFor({ state: 'detached' });
  assert.equal(await page.getByText('Job set up.').count(), 0);

  // The credits step hands over its facts (no credits.json yet: no photographer), and the seeded
  // positions waiting to be saved make the save button show.
  await page.getByText('No photographer credit yet').waitFor();
  await page.getByRole('button', { name: "Save everything that's ready" }).waitFor();
  await page.getByText('This build has no on-device keywords').count();

  // Set up with a client and a photographer: the heading line names the client, the toast says
  // so, and the credits step shows the same photographer.
  await page.getByRole('button', { name: 'Job setup' }).click();
  await setup.getByLabel('Client', { exact: true }).fill('Kruger Lodges');
  await setup.getByLabel('Photographer', { exact: true }).fill('Ana Reyes');
  await saveScreenshot(page, 'overview-job-setup.png');
  await setup.getByRole('button', { name: 'Done' }).click();
  await page.getByText('Job set up. Fast track is below, or go step by step.').waitFor();
  await page.getByText('· Kruger Lodges', { exact: false }).first().waitFor();
  await page.locator('.q-rail').getByRole('button', { name: /Credits & places/ }).click();
  assert.equal(await page.getByLabel('Photographer', { exact: true }).inputValue(), 'Ana Reyes');
  assert.deepEqual(errors, []);
});

test('the rail shows every step at the smallest window, and the screens fit it', async (t) => {
  // More files than a page of the list holds, so the table scrolls.
  const { page, errors } = await openJob(t, 120);
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await page.locator('.q-rail').getByRole('button', { name: 'Job overview' }).click();
    await page.getByRole('heading', { name: 'Sabi Sand, May' }).waitFor();
    const rows = await page.locator('.q-rail .q-step, .q-rail .q-step-extra').evaluateAll((els) =>
      els.map((e) => {
        const r = e.getBoundingClientRect();
        return { text: e.textContent, top: r.top, bottom: r.bottom };
      }),
    );
    assert.ok(rows.length >= 10, `${rows.length} rows`);
    for (const r of rows) assert.ok(r.top >= 0 && r.bottom <= height, `${r.text} is out of sight at ${width}×${height} (${r.top}–${r.bottom})`);
    // Each step's state text is whole, never cut to a word and an ellipsis.
    const cutSteps = await page.locator('.q-rail .q-step-text').evaluateAll((els) => els.filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent));
    assert.deepEqual(cutSteps, [], `cut at ${width}×${height}`);
    await saveScreenshot(page, `overview-${width}x${height}.png`);
    await page.locator('.q-rail').screenshot({ path: new URL(`../artifacts/rail-${width}x${height}.png`, import.meta.url).pathname });

    await page.locator('.q-rail').getByRole('button', { name: 'Every file' }).click();
    await page.getByRole('heading', { name: 'Every file' }).waitFor();
    // The table fits the window: nothing wider than the content area, one scroll bar.
    const fit = await page.evaluate(() => {
      const wrap = document.querySelector('.q-table-wrap');
      const content = document.querySelector('.q-content');
      return { wrap: wrap.scrollWidth - wrap.clientWidth, content: content.scrollWidth - content.clientWidth, scrolls: getComputedStyle(wrap).overflowY };
    });
    assert.deepEqual(fit, { wrap: 0, content: 0, scrolls: 'clip' });
    // File names are never cut: what tells them apart stays in sight.
    const cut = await page.locator('.q-file-name').evaluateAll((els) => els.filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent));
    assert.deepEqual(cut, []);
    await saveScreenshot(page, `files-${width}x${height}.png`);
  }
  assert.deepEqual(errors, []);
});

test('a failing export says so beside the button, and the page icon is served', async (t) => {
  // An opened job always has a folder for the list (its exports folder, else the job file's), so the
  // failure is a write that can't be done: the exports folder named is a file.
  const { page, server, errors } = await openJob(t, 20, {
    change: (doc, shoot) => {
      writeFileSync(join(shoot.workDir, 'exports'), 'not a folder');
      return { ...doc, exportDir: join(shoot.workDir, 'exports') };
    },
  });
  await page.locator('.q-rail').getByRole('button', { name: 'Every file' }).click();
  await page.getByRole('button', { name: 'Export list (CSV)' }).click();
  await page.getByRole('alert').filter({ hasText: /^Couldn't save the list: ./ }).waitFor();
  // The failure adds one entry to the activity log (beside the job's own, which may still be arriving).
  await page.getByRole('button', { name: 'Activity log' }).click();
  const logged = page.getByRole('region', { name: 'Activity log' }).getByText(/^Couldn't save the list: ./);
  await logged.first().waitFor();
  assert.equal(await logged.count(), 1);
  await page.getByRole('button', { name: 'Hide log' }).click();
  await page.setViewportSize({ width: 1040, height: 680 });
  await saveScreenshot(page, 'files-export-failed.png');

  const icon = await page.evaluate(async () => {
    const r = await fetch('/favicon.ico');
    return { status: r.status, type: r.headers.get('content-type'), size: (await r.arrayBuffer()).byteLength };
  });
  assert.equal(icon.status, 200);
  assert.equal(icon.type, 'image/x-icon');
  assert.ok(icon.size > 100);
  assert.ok(server.origin);

  // Controls with nothing to do yet are absent (the jobs feature offers opening a saved job, and a job with files
  // can have its shoot report, so those show);
  // screens not built yet say so plainly, under their heading.
  assert.equal(await page.getByText('Double-click a tagged file').count(), 0);
  await page.keyboard.press('Control+k');
  const palette = page.getByRole('dialog', { name: 'Go to or do anything' });
  await palette.waitFor();
  assert.equal(await palette.getByText('Open a saved job…').count(), 1);
  assert.equal(await palette.getByText('Make a shoot report').count(), 1);
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+2');
  await page.getByRole('heading', { name: 'Camera clocks' }).waitFor();
  await page.getByText('minutes from the nearest track point').waitFor();
  assert.deepEqual(errors, []);
});
