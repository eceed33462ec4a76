// The Offload screen's queue in Chromium against the real back end and engine: a card plugged
// in (the test build's volume table), named, queued with "Copy and verify", copied to two
// separate drives, verified, judged "Safe to format" and ejected. Each card and drive is a
// temporary folder; nothing is seeded but the settings and the volume table.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, utimesSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { openPage, saveScreenshot, tempFolders } from '../harness.mjs';

const settingsDir = (folders) => join(folders.config, 'com.brightfen.quenwick');

function cameraJpeg(path, when) {
  mkdirSync(join(path, '..'), { recursive: true });
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=gray:s=16x16', '-frames:v', '1', path]);
  utimesSync(path, when, when);
}

const volume = (mount, device, over = {}) => ({
  mount, device, physical: true, network: false, fsType: 'exfat', volumeId: `uuid:${device.slice(5)}`, free: 500e9, ...over,
});

// Every file under a folder, relative, sorted.
function listing(dir, base = dir) {
  return readdirSync(dir, { withFileTypes: true })
    .flatMap((e) => (e.isDirectory() ? listing(join(dir, e.name), base) : [join(dir, e.name).slice(base.length + 1)]))
    .sort();
}

// A card of three pictures and 24 clips of 8 MiB, two drives, and the screen open on them.
// `shuttle`: a third drive the volume table can't place on a physical disk.
async function setUp(t, settings = {}, clipCount = 24, shuttle = false) {
  const folders = tempFolders('offload');
  const media = join(folders.root, 'media');
  const shot = Date.UTC(2026, 2, 12, 10, 0, 0) / 1000;
  const cardDir = join(media, 'A001');
  for (let i = 1; i <= 3; i++) cameraJpeg(join(cardDir, 'DCIM', '100CANON', `IMG_000${i}.JPG`), shot + i);
  // Enough bytes that the copy is still running when the queue is looked at.
  const clips = join(cardDir, 'PRIVATE', 'CLIPS');
  mkdirSync(clips, { recursive: true });
  for (let i = 1; i <= clipCount; i++) {
    const f = join(clips, `C${String(i).padStart(4, '0')}.BIN`);
    writeFileSync(f, randomBytes(8 * 1024 * 1024));
    utimesSync(f, shot + 10 + i, shot + 10 + i);
  }
  const master = join(media, 'MASTER');
  const backup = join(media, 'BACKUP');
  mkdirSync(master, { recursive: true });
  mkdirSync(backup, { recursive: true });
  const table = join(folders.root, 'volumes.json');
  const third = join(media, 'SHUTTLE');
  const rows = [volume(cardDir, 'disk:card1'), volume(master, 'disk:m1', { fsType: 'ext4' }), volume(backup, 'disk:b1')];
  const drives = [{ path: master, role: 'master' }, { path: backup, role: 'backup' }];
  if (shuttle) {
    mkdirSync(third, { recursive: true });
    rows.push(volume(third, 'disk:s1', { physical: false }));
    drives.push({ path: third, role: 'shuttle' });
  }
  writeFileSync(table, JSON.stringify(rows));
  mkdirSync(settingsDir(folders), { recursive: true });
  writeFileSync(join(settingsDir(folders), 'prefs.json'), '{"asked":true}');
  writeFileSync(join(settingsDir(folders), 'offload-setup.json'), '{"choice":"quenwick"}');
  writeFileSync(join(settingsDir(folders), 'offload-drives.json'), JSON.stringify(drives));
  for (const [name, value] of Object.entries(settings)) writeFileSync(join(settingsDir(folders), name), JSON.stringify(value));

  const { page } = await openPage(t, { folders, env: { QUENWICK_TEST_VOLUMES: table } });
  await page.getByRole('button', { name: 'Offload cards…' }).click();
  const screen = page.getByRole('dialog', { name: 'Offload' });
  await screen.waitFor();
  const sources = page.locator('[data-well="sources"]');
  const source = sources.getByRole('listitem', { name: 'A001', exact: true });
  await source.getByText(/^Ready/).waitFor({ timeout: 30_000 });
  const roll = (await source.locator('.is-roll code').innerText()).trim();
  assert.equal(roll, '2026-03-12/A001_01');

  await page.waitForFunction(() => {
    const b = [...document.querySelectorAll('button')].find((x) => x.textContent?.startsWith('Copy and verify'));
    return b && !b.disabled;
  }, null, { timeout: 30_000 });
  return { page, screen, sources, source, roll, cardDir, clips, master, backup };
}

test('a card plugged in is queued, copied and verified on two drives, Safe to format and ejected', async (t) => {
  const { page, screen, sources, source, roll, cardDir, clips, master, backup } = await setUp(t);
  await screen.getByRole('button', { name: /^Copy and verify/ }).click();

  const entry = sources.locator('.q-off-entry', { hasText: 'A001' });
  await entry.locator('[role="progressbar"]').waitFor({ timeout: 30_000 });
  await screen.getByRole('button', { name: 'Pause after this card' }).waitFor();
  assert.equal(await sources.locator('.q-off-source:not(.q-off-entry)').count(), 0, 'a queued card leaves the sources');
  await saveScreenshot(page, 'offload-queue-copying.png');
  // Closing the tab while the card copies asks first.
  const held = () => page.evaluate(() => {
    const e = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(await held(), true);
  // The window shell's held close request is asked about; declined, the page stays.
  const asked = new Promise((resolve) => page.once('dialog', (d) => void d.dismiss().then(() => resolve(d.message()))));
  await page.evaluate(() => window.quenwick.emit('close-requested', null));
  assert.equal(
    await asked,
    'Copy in progress\n\nCards are being copied. If Quenwick closes now, the copy stops; it can be resumed later from the journal. Close anyway?',
  );

  await entry.getByText('Safe to format', { exact: true }).waitFor({ timeout: 120_000 });
  await screen.getByRole('button', { name: /^Copy and verify/ }).waitFor();
  for (const drive of [master, backup]) {
    const rollDir = join(drive, ...roll.split('/'));
    assert.deepEqual(listing(rollDir).filter((p) => !p.startsWith('ascmhl') && !p.startsWith('Quenwick Offload')), listing(cardDir));
    assert.deepEqual(readFileSync(join(rollDir, 'PRIVATE', 'CLIPS', 'C0007.BIN')), readFileSync(join(clips, 'C0007.BIN')));
  }
  assert.equal(await held(), false, 'no guard once the queue has ended');
  await entry.getByRole('button', { name: 'Details' }).click();
  await entry.getByText('27 of 27 files verified on every drive', { exact: false }).waitFor();
  await entry.getByText('Safe to format.', { exact: true }).waitFor();
  await screen.getByText(/^Offloaded A001 as 2026-03-12\/A001_01: 27 of 27 files verified on every drive\. Safe to format\.$/).waitFor();
  await saveScreenshot(page, 'offload-card-safe-to-format.png');

  // The card is ejected through the program; the shelf no longer shows it.
  await entry.getByRole('button', { name: 'Eject' }).click();
  await screen.getByText('A001 was ejected.').waitFor();
  await page.locator('.q-off-tile', { hasText: 'A001' }).waitFor({ state: 'detached' });
  assert.equal(await entry.getByRole('button', { name: 'Eject' }).count(), 0);

  // The verified copy on the first drive goes to the job: the screen closes and the job starts with it.
  await entry.getByRole('button', { name: 'Add to the job' }).click();
  await screen.waitFor({ state: 'detached' });
  await page.getByRole('status').getByText(`Offloaded ${roll}; added to this job.`).waitFor();
  await page.getByText('3 photos from 1 camera.', { exact: false }).waitFor({ timeout: 30_000 });
  await saveScreenshot(page, 'offload-added-to-job.png');
});

test('a card copied to fewer separate drives than the rules ask is not safe, with its reason', async (t) => {
  const { page, screen, sources } = await setUp(t, { 'offload-settings.json': { copies: 3 } });
  // The shortfall is asked about first; copying anyway.
  let asked = '';
  page.once('dialog', (d) => {
    asked = d.message();
    void d.accept();
  });
  await screen.getByRole('button', { name: /^Copy and verify/ }).click();
  const entry = sources.locator('.q-off-entry', { hasText: 'A001' });
  await entry.getByText('Not safe to format yet', { exact: true }).waitFor({ timeout: 120_000 });
  await entry.getByRole('button', { name: 'Details' }).click();
  // The reason stands on the card's face, and the top says verified but not safe.
  await entry.locator('.q-off-reasons li').first().waitFor();
  await screen.getByText(/^Offloaded A001 as .*: 27 of 27 files verified on every drive, but not Safe to format yet: /).waitFor();
  const verdict = entry.locator('.q-off-verdict');
  await verdict.getByText('Not safe to format yet.').waitFor();
  assert.match(asked, /Copy anyway\?$/);
  assert.ok((await verdict.locator('li').count()) > 0, 'the reasons are listed');
  await saveScreenshot(page, 'offload-card-not-safe.png');
});

test('a card stopped while copying and resumed leaves one entry and ends safe', async (t) => {
  const { page, screen, sources } = await setUp(t, {}, 96);
  await screen.getByRole('button', { name: /^Copy and verify/ }).click();
  const entries = sources.locator('.q-off-entry');
  await entries.first().locator('[role="progressbar"]').waitFor({ timeout: 30_000 });
  page.on('dialog', (d) => void d.accept());
  await entries.first().getByRole('button', { name: 'Stop' }).click({ noWaitAfter: true });
  await entries.first().getByText('Not finished', { exact: true }).waitFor({ timeout: 60_000 });
  await entries.first().getByRole('button', { name: 'Resume' }).click();
  await entries.first().getByText('Safe to format', { exact: true }).waitFor({ timeout: 120_000 });
  assert.equal(await entries.count(), 1);
});

test('a card safe with warnings is not ejected by itself and is Safe only once they are read', async (t) => {
  const { page, screen, sources, roll, master } = await setUp(t, { 'offload-settings.json': { ejectWhenSafe: true } }, 2, true);
  const shuttleDir = join(master, '..', 'SHUTTLE');
  await screen.getByRole('button', { name: /^Copy and verify/ }).click();
  const entry = sources.locator('.q-off-entry', { hasText: 'A001' });
  await entry.getByText('Verified: read the warnings to mark it Safe', { exact: true }).waitFor({ timeout: 120_000 });
  // The card stays plugged in: the page never ejects a card whose warnings aren't read. It logs
  // the offload's end only once it has decided (and done) the ejection.
  await screen.getByText(/^Offloaded A001 as /).waitFor();
  assert.equal(await page.locator('.q-off-tile', { hasText: 'A001' }).count(), 1);
  assert.equal(await screen.getByText('A001 is Safe to format and was ejected.').count(), 0);

  await entry.getByRole('button', { name: 'Details' }).click();
  const warnings = entry.locator('.q-off-warnings li');
  await warnings.first().waitFor();
  assert.deepEqual(await warnings.allInnerTexts(), [`Couldn't confirm which physical drive ${join(shuttleDir, roll)} is on.`]);
  await entry.locator('.q-off-verdict').getByText('1 warning not yet read and acknowledged.').waitFor();
  await saveScreenshot(page, 'offload-card-warnings.png');
  await entry.getByRole('checkbox', { name: "I've read these" }).check();
  await entry.getByText('Safe to format', { exact: true }).waitFor();
  await entry.getByText('Safe to format.', { exact: true }).waitFor();
  assert.equal(await entry.getByRole('button', { name: 'Eject' }).count(), 1);
});
