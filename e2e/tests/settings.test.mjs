// The page's own settings and help in Chromium against the real back end: the settings files
// and the tips state across reloads, the status bar and the activity log, the diagnostics file,
// the problem report, the features screen and the customise dialog.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, saveScreenshot, tempFolders, until } from '../harness.mjs';
import { CANON, JOB_NAME, LEICA, openJobFile, writeJob, writeJpegs } from './job-files.mjs';

const settingsDir = (folders) => join(folders.config, 'com.brightfen.quenwick');
const readSetting = (folders, name) => readFileSync(join(settingsDir(folders), name), 'utf8');

// An event the frame logs as a warning, as a folder scan would send it.
const warn = (page, text) => page.evaluate((t) => window.quenwick.emit('scan-skipped', t), text);

test('preferences, recent jobs and the tips state persist through the settings files and survive a reload', async (t) => {
  const folders = tempFolders('settings');
  mkdirSync(settingsDir(folders), { recursive: true });
  // A file holding only `asked` keeps every other default.
  writeFileSync(join(settingsDir(folders), 'prefs.json'), '{"asked":true}');
  const { jobFile } = writeJob(folders.home, 30);
  const { page } = await openPage(t, { folders });
  await openJobFile(page, jobFile);

  // An opened job is saved again and goes first in the recent jobs.
  await page.getByText('Autosaved').waitFor();
  await until('the recent jobs to be saved', () => existsSync(join(settingsDir(folders), 'recent-jobs.json')));
  const recent = JSON.parse(readSetting(folders, 'recent-jobs.json'));
  assert.equal(recent.length, 1);
  assert.deepEqual([recent[0].path, recent[0].name], [jobFile, 'Sabi Sand, May']);
  assert.match(recent[0].savedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

  // "Use these for new jobs" writes the preferences: media and shown features, never the parts.
  await page.getByRole('button', { name: /^Features/ }).click();
  await page.getByRole('heading', { name: 'Everything Quenwick can do' }).waitFor();
  await page.getByRole('button', { name: 'Customise this job…' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'Customise this job' });
  await dialog.getByRole('checkbox', { name: /^Location/ }).uncheck();
  await dialog.getByRole('checkbox', { name: /^A track per crew member/ }).uncheck();
  await dialog.getByRole('radio', { name: /^Both/ }).check();
  await dialog.getByRole('button', { name: 'Use these for new jobs' }).click();
  await page.getByText('New jobs will start like this one.').waitFor();
  await until('the preferences to be saved', () => readSetting(folders, 'prefs.json').includes('"both"'));
  const prefsText = readSetting(folders, 'prefs.json');
  assert.ok(prefsText.startsWith('{\n "asked": true,\n "media": "both",\n "start": "everything",\n "features": {\n'), prefsText);
  const prefs = JSON.parse(prefsText);
  assert.equal(prefs.features.crew, false);
  assert.equal(prefs.features.protect, true);
  assert.equal('parts' in prefs, false);
  await dialog.getByRole('button', { name: 'Done' }).click();

  // The tips switch lives in local storage.
  await page.getByRole('button', { name: 'Hints and tips: on' }).click();
  await page.getByRole('button', { name: 'Hints and tips: off' }).waitFor();

  await page.reload();
  await page.waitForFunction(() => window.quenwick !== undefined);
  await page.getByRole('button', { name: 'Hints and tips: off' }).waitFor();
  await page.getByRole('region', { name: 'Recent jobs' }).getByText(JOB_NAME).waitFor();
  assert.equal(JSON.parse(readSetting(folders, 'recent-jobs.json')).length, 1);
  // A new job has no workspace of its own: the saved preferences give its defaults,
  // so the crew feature is off and every part is on again.
  const fresh = join(folders.home, 'shoot', 'Okavango');
  writeJpegs(fresh, [{ folder: '100CANON', name: 'IMG_0001.JPG', make: 'Canon', model: CANON, when: '2024:06:01 08:00:00' }]);
  page.once('dialog', (d) => void d.accept(JSON.stringify([fresh])));
  await page.getByRole('button', { name: 'Add folders of photos and clips…' }).click();
  await page.waitForFunction(() => document.title === 'Okavango · Quenwick');
  await page.getByRole('button', { name: /^Features/ }).click();
  const crew = page.locator('.q-feature-card').filter({ has: page.getByRole('heading', { name: 'A track per crew member' }) });
  assert.equal(await crew.locator('.q-badge').textContent(), 'Off');
  assert.equal(await page.locator('.q-step').filter({ hasText: 'Camera clocks' }).count(), 1);
});

test('the status bar counts the log and its problems; the panel lists entries as text and copies them', async (t) => {
  const { page, context } = await openPage(t);
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.getByRole('heading', { name: 'Start a job' }).waitFor();
  assert.equal(await page.locator('.q-status').count(), 0);

  await warn(page, 'Skipped <b>IMG_0001.CR3</b>: unreadable\n\n  second line');
  const bar = page.locator('.q-status');
  await bar.getByText('2 log entries').waitFor();
  assert.equal(await bar.getByRole('button', { name: /problem/ }).count(), 0);

  await bar.getByRole('button', { name: 'Activity log' }).click();
  const panel = page.getByRole('region', { name: 'Activity log' });
  await panel.getByText('Skipped <b>IMG_0001.CR3</b>: unreadable').waitFor();
  assert.equal(await panel.locator('b').count(), 0);
  assert.equal(await panel.locator('.q-log-warn').count(), 2);
  assert.equal(await panel.locator('.q-log-text').nth(1).textContent(), '  second line');

  await bar.getByRole('button', { name: 'Copy log' }).click();
  await page.getByText('Activity log copied').waitFor();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(copied, /^.+ {2}WARN: Skipped <b>IMG_0001\.CR3<\/b>: unreadable\n.+ {2}WARN: {3}second line$/);

  await bar.getByRole('button', { name: 'Hide log' }).click();
  await panel.waitFor({ state: 'detached' });
});

test('the diagnostics file is saved beside the job file with its exact lines', async (t) => {
  const folders = tempFolders('diagnostics');
  const { jobFile, workDir: jobDir, dir, previews, trackPoints } = writeJob(folders.home, 20);
  const { page } = await openPage(t, { folders });
  await openJobFile(page, jobFile);
  await page.getByText('Autosaved').waitFor();
  // The background pass makes the 19 stills' previews after the folders are read; the file counts
  // them once it has ended.
  await until('the background previews to end', async () => (await page.locator('.q-step[data-step="5"]').getAttribute('data-state')) === 'done');
  await warn(page, 'Slow card reader');

  await page.getByRole('button', { name: 'Activity log' }).click();
  await page.getByRole('button', { name: 'Save diagnostics' }).click();
  const saved = page.locator('.q-log-text').filter({ hasText: /^Diagnostics saved to / });
  await saved.waitFor();
  const name = readdirSync(jobDir).find((n) => /^quenwick-diagnostics-\d{4}-\d\d-\d\d-\d{4}\.txt$/.test(n));
  assert.ok(name, readdirSync(jobDir).join(', '));
  const path = join(jobDir, name);
  assert.equal(await saved.textContent(), `Diagnostics saved to ${path}. Send that file to whoever is helping; it holds no keys.`);

  const text = readFileSync(path, 'utf8');
  assert.ok(text.endsWith('\n'));
  const lines = text.slice(0, -1).split('\n');
  assert.match(lines[0], /^Quenwick diagnostics, \w{3} \w{3} \d\d \d{4} \d\d:\d\d:\d\d GMT/);
  assert.equal(lines[1], '');
  assert.match(lines[2], /^Quenwick 0\.9\.3; ExifTool .+/);
  assert.match(lines[3], /^System: Mozilla\/5\.0 /);
  assert.deepEqual(lines.slice(4, 15), [
    'Gemini key: not saved; model not set',
    '',
    `Job file: ${join(jobDir, 'quenwick-job.json')}`,
    `Folders: ${dir}`,
    `Previews: ${previews}; exports: not set`,
    'Step: Photos and track; done: none',
    '',
    // The files' own cameras; no clock is set until the clocks step sets one.
    'Cameras:',
    `  ${LEICA}: 6; 3 with GPS; offset not set; clock not set`,
    `  ${CANON}: 13; 5 with GPS; offset not set; clock not set`,
    '',
  ]);
  // The job file's one pin is the job's pin.
  assert.deepEqual(lines.slice(15, 18), [`Tracks: sabi-day1.gpx (gpx, ${trackPoints} points)`, 'Pins: 1; previews: 19; preview failures: 0', 'Tagged: 15; approved 5; written 3; failed 1']);
  assert.deepEqual(lines.slice(18, 20), ['', 'Activity log:']);
  assert.match(lines.at(-1), /^.+ {2}WARN: Slow card reader$/);
  // No key or token ever goes into the file.
  assert.doesNotMatch(text, /token|AIza/i);
});

test('diagnostics saved on the start screen go to the default work folder of "Job", made when writing', async (t) => {
  const folders = tempFolders('diagnostics-start');
  const { page } = await openPage(t, { folders });
  await page.getByRole('heading', { name: 'Start a job' }).waitFor();
  await warn(page, 'Card not recognised');
  await page.getByRole('button', { name: 'Activity log' }).click();
  await page.getByRole('button', { name: 'Save diagnostics' }).click();
  const saved = page.locator('.q-log-text').filter({ hasText: /^Diagnostics saved to / });
  await saved.waitFor();
  const path = (await saved.textContent()).match(/^Diagnostics saved to (.+\.txt)\. /)[1];
  assert.ok(path.startsWith(folders.home + '/'), path);
  assert.match(path, /\/Quenwick\/Job\/quenwick-diagnostics-\d{4}-\d\d-\d\d-\d{4}\.txt$/);
  const lines = readFileSync(path, 'utf8').split('\n');
  assert.ok(lines.includes('Job file: none'));
  assert.ok(lines.includes('Folders: none'));
});

test('the problem report starts from the last warnings and cuts the home folder out', async (t) => {
  const folders = tempFolders('report');
  const { page, context } = await openPage(t, { folders });
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.getByRole('heading', { name: 'Start a job' }).waitFor();
  for (const w of ['first', 'second', 'third', `Couldn't read ${folders.home}/Pictures/a.jpg`]) await warn(page, w);
  await page.locator('.q-status').getByText('4 log entries').waitFor();

  await page.getByRole('button', { name: 'Report a problem' }).click();
  const panel = page.getByRole('dialog', { name: 'Report a problem' });
  const preview = panel.getByLabel('The report');
  await preview.getByText('Version: 0.9.3', { exact: false }).waitFor();
  await panel.getByLabel('What were you doing?').fill(`Opening ${folders.home}/Pictures/job`);
  const report = await preview.textContent();
  const lines = report.split('\n');
  assert.deepEqual(lines.slice(0, 2), ['Quenwick problem report', 'Version: 0.9.3']);
  assert.match(lines[2], /^System: Linux · /);
  assert.match(lines[3], /^When: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC$/);
  assert.deepEqual(lines.slice(4, 13), ['', 'What went wrong:', 'second', 'third', "Couldn't read ~/Pictures/a.jpg", '', 'What I was doing:', 'Opening ~/Pictures/job', '']);
  assert.equal(lines[13], 'Last activity:');
  assert.match(lines[17], /^.+ {2}! Couldn't read ~\/Pictures\/a\.jpg$/);
  assert.ok(!report.includes(folders.home), report);

  await panel.getByRole('button', { name: 'Copy the report' }).click();
  await panel.getByText('Copied. Paste it into an email or a WhatsApp message to support@quenwick.app.').waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), report);

  await page.keyboard.press('Escape');
  await panel.waitFor({ state: 'detached' });
});

test('the features screen and the customise dialog switch features and parts for this job', async (t) => {
  const folders = tempFolders('features');
  const { jobFile } = writeJob(folders.home, 30);
  // The job's folders hold stills only (clips don't join the scan in this build); the preferences
  // show stills and video, so the video features are shown too.
  mkdirSync(settingsDir(folders), { recursive: true });
  writeFileSync(join(settingsDir(folders), 'prefs.json'), '{"asked":true,"media":"both"}');
  const { page } = await openPage(t, { folders });
  await openJobFile(page, jobFile);
  await page.getByRole('button', { name: /^Features/ }).click();
  await page.getByRole('heading', { name: 'Everything Quenwick can do' }).waitFor();
  assert.equal(await page.locator('.q-feature-card').count(), 19);
  await saveScreenshot(page, 'features-screen.png');
  assert.deepEqual(await page.locator('.q-features-group h2').allTextContents(), ['Whole job', 'Files', 'Location', 'Credits & places', 'Keywords', 'Deliver']);

  const card = (name) => page.locator('.q-feature-card').filter({ has: page.getByRole('heading', { name, exact: true }) });
  // The keyword store gives the job's files stars, so Pick selects is in use and has no switch;
  // the job file's named place puts the boundaries in use.
  assert.equal(await card('Pick selects').locator('.q-badge').textContent(), 'In use');
  assert.equal(await card('Pick selects').getByRole('checkbox').count(), 0);
  assert.equal(await card('Fast track').locator('.q-badge').textContent(), 'Built in');
  assert.equal(await card('Estate and park boundaries').locator('.q-badge').textContent(), 'In use');

  const logs = card('On-set and sound logs');
  assert.equal(await logs.locator('.q-badge').textContent(), 'Shown');
  await logs.getByRole('checkbox', { name: 'Show in this job' }).uncheck();
  assert.equal(await logs.locator('.q-badge').textContent(), 'Off');

  // Stills only: the video features lose their switch and show their media as the badge.
  await page.getByRole('button', { name: 'Customise this job…' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'Customise this job' });
  await dialog.getByText('Hides everything to do with video').waitFor();
  await dialog.getByRole('radio', { name: /^Stills only/ }).check();
  assert.equal(await dialog.getByRole('checkbox', { name: /^Speech in clips/ }).count(), 0);
  // A feature in use is shown and can't be switched off here.
  assert.ok(await dialog.getByRole('checkbox', { name: /^Pick selects/ }).isDisabled());
  await dialog.getByText('in use in this job').first().waitFor();

  // The location part off takes its three steps out of the rail.
  assert.equal(await page.locator('.q-step').filter({ hasText: 'Check the map' }).count(), 1);
  await dialog.getByRole('checkbox', { name: /^Location/ }).uncheck();
  assert.equal(await page.locator('.q-step').filter({ hasText: 'Check the map' }).count(), 0);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await logs.locator('.q-badge').textContent(), 'Video');
  assert.equal(await logs.getByRole('checkbox').count(), 0);
  assert.equal(await card('Place files by hand').locator('.q-feature-place').textContent(), 'Check the map (hidden in this job)');

  // "Back to my defaults" removes the job's workspace.
  await page.getByRole('button', { name: 'Customise this job…' }).first().click();
  await dialog.getByRole('button', { name: 'Back to my defaults' }).click();
  await dialog.getByRole('button', { name: 'Done' }).click();
  assert.equal(await page.locator('.q-step').filter({ hasText: 'Check the map' }).count(), 1);
  assert.equal(await logs.locator('.q-badge').textContent(), 'Shown');
});
