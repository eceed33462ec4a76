// Previews in the job window against the real back end: a job of tagged JPEGs, DNGs the tests
// make and a still nothing can read gets its previews in the background while the status bar
// counts, "Make previews" names the broken still in the log, the shoot report shows the
// pictures, and a clock photo of Quenwick's QR clock is read without typing.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { launchBrowser, openPage, saveScreenshot, tempFolders } from '../harness.mjs';
import { openJobFile, waitForFile, writeJob } from './job-files.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const stillsTool = resolve(here, '..', '..', 'build', 'libs', 'rawdecode', 'quenwick_test_stills');

// Every status bar text the page shows from now on, kept in the page.
async function recordStatus(page) {
  await page.addInitScript(() => {
    window.__statusSeen = [];
    new MutationObserver(() => {
      const t = document.querySelector('.q-status-quiet')?.textContent;
      if (t && window.__statusSeen.at(-1) !== t) window.__statusSeen.push(t);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
}

test('previews in the background, the Make previews step and the shoot report', async (t) => {
  assert.ok(existsSync(stillsTool), `build the tests first: ${stillsTool}`);
  const folders = tempFolders('previews');
  const shoot = writeJob(folders.home, 12);
  // Two DNGs whose preview is large enough to be used, and a still that nothing can read.
  const dngs = [join(shoot.dir, '101DAY', 'DNG_0001.DNG'), join(shoot.dir, '102DAY', 'DNG_0002.DNG')];
  for (const [i, p] of dngs.entries()) execFileSync(stillsTool, [p, '--preview', '1600', '1200', '--orientation', i ? '1' : '6']);
  const broken = join(shoot.dir, '101DAY', 'broken.CR2');
  writeFileSync(broken, 'not a raw file');

  const { page, errors } = await openPage(t, { folders, path: '/' });
  await recordStatus(page);
  await page.reload();
  await page.waitForFunction(() => window.quenwick !== undefined);
  await page.setViewportSize({ width: 1280, height: 900 });
  await openJobFile(page, shoot.jobFile);

  // Every still that can have a preview gets one in the background; the broken one is recorded.
  await page.locator('.q-rail').getByRole('button', { name: 'Every file' }).click();
  const thumbs = page.locator('img.q-thumb');
  await thumbs.nth(12).waitFor({ timeout: 60000 });
  const store = () => JSON.parse(readFileSync(join(shoot.previews, 'quenwick-keywords.json'), 'utf8'));
  const saved = await until(() => {
    const s = store();
    return s.previews[broken]?.error && dngs.every((d) => s.previews[d]?.path) ? s : null;
  });
  assert.match(saved.previews[broken].error, /^No preview in .*broken\.CR2 and this computer couldn't render it\.$/);
  for (const d of dngs) assert.ok(existsSync(saved.previews[d].path), saved.previews[d].path);
  const seen = await page.evaluate(() => window.__statusSeen);
  assert.ok(seen.some((s) => /^Making previews in the background: \d+ of 14 · /.test(s)), JSON.stringify(seen));
  await saveScreenshot(page, 'previews-every-file.png');

  // The step tries the broken still again and names it in the log.
  await page.locator('.q-rail').getByRole('button', { name: /^Previews/ }).click();
  await page.getByTestId('previews-made').filter({ hasText: '13 of 14' }).waitFor();
  await page.getByRole('button', { name: 'Make previews' }).click();
  await page.getByText('0 previews made, 1 still without one (see the log).').waitFor();
  await page.getByRole('button', { name: 'Activity log' }).click();
  const log = page.getByRole('region', { name: 'Activity log' });
  await log.getByText(/^broken\.CR2: No preview in .*broken\.CR2 and this computer couldn't render it\.$/).waitFor();
  await saveScreenshot(page, 'previews-step.png');

  // The shoot report's contact sheet shows the pictures.
  await page.locator('.q-rail').getByRole('button', { name: 'Job overview' }).click();
  await page.getByRole('button', { name: 'Shoot report', exact: true }).click();
  const savedLine = log.getByText(/^Shoot report saved: /);
  await savedLine.waitFor({ timeout: 30000 });
  const reportPath = (await savedLine.textContent()).replace(/^Shoot report saved: /, '');
  const html = await waitForFile(reportPath, 10000);
  const embedded = html.match(/<img src="data:image\/jpeg;base64,\/9j\//g) ?? [];
  assert.ok(embedded.length >= 12, `${embedded.length} thumbnails in the report`);
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const report = await browser.newPage();
  await report.setViewportSize({ width: 1100, height: 900 });
  await report.goto(`file://${reportPath}`);
  await report.locator('img').first().waitFor();
  // Shown is not yet decoded: on a busy machine the picture may still be loading.
  await report.waitForFunction(() => {
    const img = document.querySelector('img');
    return img !== null && img.complete && img.naturalWidth > 0;
  });
  await saveScreenshot(report, 'previews-shoot-report.png');
  assert.deepEqual(errors, []);
});

test('a photo of the Quenwick clock is read without typing', async (t) => {
  const folders = tempFolders('previews-clock');
  const dir = join(folders.home, 'shoot', 'Clock');
  mkdirSync(dir, { recursive: true });
  // The clock's code: 2024-05-01 07:00:00 UTC shown at +03:00, photographed at 10:02 camera time.
  const qr = join(dir, 'qr.png');
  execFileSync('qrencode', ['-o', qr, '-s', '10', '-m', '4', 'QZT1:1714546800000+0300']);
  const clock = join(dir, 'DSC_0001.JPG');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', qr, '-vf', 'pad=1800:1200:(ow-iw)/2:(oh-ih)/2:color=white', '-q:v', '3', clock]);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=NIKON CORPORATION', '-Model=NIKON Z 8', '-DateTimeOriginal=2024:05:01 10:02:00', clock]);
  rmSync(qr);

  const { page, server, errors } = await openPage(t, { folders });
  await page.setViewportSize({ width: 1280, height: 1000 });
  const previews = join(folders.home, 'Pictures', 'Quenwick', 'Clock', 'previews');
  const jobFile = server.write(
    'Pictures/Quenwick/Clock/quenwick-job.json',
    JSON.stringify({ version: 1, folders: [dir], job: 'Clock', outDir: previews, step: 1 }, null, 1),
  );
  let answer = jobFile;
  page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(answer) : d.accept()));
  await page.getByRole('button', { name: 'Open a saved job…' }).click();
  await page.waitForFunction(() => document.title === 'Clock · Quenwick');
  await page.locator('.q-rail').getByRole('button', { name: /Camera clocks/ }).click();

  const nikon = page.getByRole('region', { name: 'NIKON Z 8' });
  await nikon.getByText('1 photo').waitFor({ timeout: 20000 });
  answer = clock;
  await nikon.getByRole('button', { name: 'Choose a file…' }).click();
  await nikon.getByText('Nothing to type.').waitFor({ timeout: 30000 });
  assert.equal(await nikon.getByLabel('Time on the GPS screen').inputValue(), '10:00:00');
  assert.equal(await nikon.getByLabel('Date on the GPS screen').inputValue(), '2024-05-01');
  await nikon.getByText('\u22123h 02m 00s').waitFor();
  await page.getByRole('button', { name: 'Activity log' }).click();
  await page
    .getByRole('region', { name: 'Activity log' })
    .getByText('DSC_0001.JPG: read the Quenwick clock in the photo, 2024-05-01 10:00:00 UTC+03:00.')
    .waitFor();
  assert.ok(existsSync(previews), 'the clock photo got its preview');
  await saveScreenshot(page, 'previews-clock-qr.png');
  assert.deepEqual(errors, []);
});

// Polls `check` until it gives something (the store is written 800 ms after a change).
async function until(check, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    let v = null;
    try {
      v = check();
    } catch {
      // Not written whole yet.
    }
    if (v) return v;
    if (Date.now() > end) throw new Error('not reached in time');
    await new Promise((r) => setTimeout(r, 100));
  }
}
