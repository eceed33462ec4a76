// Notes another offload tool leaves in the inbox folder when it has copied a card, read by the
// page against the real back end: unusable notes and copies already in the job are filed away
// without a word, the others are asked about one at a time, and "autoAdd" adds by itself only
// a folder on a drive, never "/".
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { openPage, savedJson, saveScreenshot, tempFolders, until } from '../harness.mjs';

const settingsDir = (folders) => join(folders.config, 'com.brightfen.quenwick');
const inbox = (folders) => join(folders.support, 'offload-inbox');

function photoFolder(path) {
  mkdirSync(path, { recursive: true });
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=gray:s=16x16', '-frames:v', '1', join(path, 'IMG_0001.JPG')]);
  return path;
}

const note = (destination, extra = '') => `format\t1\ndestination\t${destination}\n${extra}`;

async function withJob(t, folders, env = {}) {
  const day1 = photoFolder(join(folders.home, 'shoot', 'Day 1'));
  const { page } = await openPage(t, { folders, env });
  page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(JSON.stringify([day1])) : d.accept()));
  await page.getByRole('button', { name: 'Add folders of photos and clips…' }).click();
  await page.waitForFunction(() => document.title === 'Day 1 · Quenwick');
  return { page, day1 };
}

function filed(folders, names) {
  const done = join(inbox(folders), 'done');
  return until(`${names.join(', ')} to be filed`, () => existsSync(done) && names.every((n) => readdirSync(done).includes(n)));
}

test('notes are asked about one at a time; unusable ones and copies already in the job are filed silently', async (t) => {
  const folders = tempFolders('inbox');
  const raid = join(folders.root, 'RAID');
  const day2 = photoFolder(join(raid, 'Day 2'));
  const day3 = photoFolder(join(raid, 'Day 3'));
  mkdirSync(inbox(folders), { recursive: true });
  writeFileSync(join(inbox(folders), '1 old format.txt'), 'format\t2\ndestination\t/somewhere\n');
  writeFileSync(join(inbox(folders), '2 placeholder.txt'), note('/Volumes/{drive}/x'));
  writeFileSync(join(inbox(folders), '3 inside.txt'), note(join(folders.home, 'shoot', 'Day 1', 'sub')));
  writeFileSync(join(inbox(folders), '4 Card A.TXT'), note(day2, 'preset\tTwo copies\n'));
  writeFileSync(join(inbox(folders), '5 Card B.txt'), note(day3));
  const { page } = await withJob(t, folders);

  const question = page.locator('.q-inbox-question');
  await question.waitFor();
  assert.equal(await question.locator('.q-toast-text').innerText(), 'OffShoot finished copying Day 2 (Two copies). Add it to Day 1?');
  await filed(folders, ['1 old format.txt', '2 placeholder.txt', '3 inside.txt']);
  assert.equal(existsSync(join(inbox(folders), '5 Card B.txt')), true, 'the second note waits for the first answer');
  // "Add" waits while the job's folders are read.
  await page.waitForFunction(() => document.querySelector('.q-inbox-question button')?.disabled === false);
  // Shown once it has risen into place.
  await question.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
  await saveScreenshot(page, 'offload-inbox-question.png');

  // A step marked done stays done when the copy joins the job, and its previews folder stays where it was.
  await page.locator('.q-rail').getByRole('button', { name: /Camera clocks/ }).click();
  await page.locator('.q-step-foot').getByRole('button', { name: /^Check the map/ }).click();
  const jobFile = `${await page.evaluate(() => window.quenwick.invoke('default_work_dir', { job: 'Day 1' }))}/quenwick-job.json`;
  const before = await savedJson(jobFile, (j) => j.done.includes(1));
  await question.getByRole('button', { name: 'Add' }).click();
  await page.getByRole('status').getByText('Added Day 2 from OffShoot.').waitFor();
  const after = await savedJson(jobFile, (j) => j.folders.includes(day2));
  assert.deepEqual([after.folders, after.done, after.outDir, after.exportDir], [[join(folders.home, 'shoot', 'Day 1'), day2], [1], before.outDir, before.exportDir]);
  await question.locator('.q-toast-text').getByText('OffShoot finished copying Day 3. Add it to Day 1?').waitFor();
  await question.getByRole('button', { name: 'Not this one' }).click();
  await question.waitFor({ state: 'detached' });
  await filed(folders, ['4 Card A.TXT', '5 Card B.txt']);
  await page.locator('.q-rail .q-step[data-step="0"] .q-step-text').getByText('2 files · no track').waitFor();
});

test('"autoAdd" adds a folder on a drive by itself and asks about "/"', async (t) => {
  const folders = tempFolders('inbox');
  const raid = join(folders.root, 'RAID');
  const day2 = photoFolder(join(raid, 'Day 2'));
  const table = join(folders.root, 'volumes.json');
  writeFileSync(table, JSON.stringify([{ mount: raid, device: 'disk:raid', physical: true, network: false, fsType: 'ext4', volumeId: 'uuid:raid', free: 1e12 }]));
  mkdirSync(settingsDir(folders), { recursive: true });
  writeFileSync(join(settingsDir(folders), 'offshoot.json'), '{"autoAdd":true}');
  mkdirSync(inbox(folders), { recursive: true });
  writeFileSync(join(inbox(folders), 'a root.txt'), note('/'));
  writeFileSync(join(inbox(folders), 'b raid.txt'), note(day2));
  const { page } = await withJob(t, folders, { QUENWICK_TEST_VOLUMES: table });

  const question = page.locator('.q-inbox-question');
  await question.locator('.q-toast-text').getByText('OffShoot finished copying /. Add it to Day 1?').waitFor();
  // While the job's folders are read the page is busy, and a note is asked about instead.
  await page.waitForFunction(() => document.querySelector('.q-inbox-question button')?.disabled === false);
  await question.getByRole('button', { name: 'Not this one' }).click();
  await page.getByRole('status').getByText('OffShoot finished copying Day 2; added to this job.').waitFor();
  await filed(folders, ['a root.txt', 'b raid.txt']);
  assert.equal(await question.count(), 0);
});
