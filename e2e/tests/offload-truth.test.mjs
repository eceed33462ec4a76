// The Offload screen against the real back end and engine, for what it tells the user: a card
// offloaded twice to different drives goes where the screen says, cards in the queue count and
// are never taken for new ones (also after a reload), a card's camera comes from the file that
// names one, a drive on the card's own disk is said to share it, and verified copies added to
// the job are never written into without a word. Cards and drives are temporary folders the
// test build's volume table describes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, renameSync, utimesSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { openPage, saveScreenshot, tempFolders, until } from '../harness.mjs';

const settingsDir = (folders) => join(folders.config, 'com.brightfen.quenwick');
const shot = Date.UTC(2026, 2, 12, 10, 0, 0) / 1000;

function cameraJpeg(path, when) {
  mkdirSync(join(path, '..'), { recursive: true });
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=gray:s=16x16', '-frames:v', '1', path]);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=Canon', '-Model=Canon EOS R5', '-SerialNumber=0123456', path]);
  utimesSync(path, when, when);
}

// A card: three pictures from a camera body, an earlier clip cut in software (its only camera
// text is ffmpeg's encoder tag), and `clips` files of 8 MiB so that a copy takes a while.
function card(dir, clips) {
  cameraJpeg(join(dir, 'DCIM', '100CANON', 'IMG_0001.JPG'), shot + 1);
  cameraJpeg(join(dir, 'DCIM', '100CANON', 'IMG_0002.JPG'), shot + 2);
  cameraJpeg(join(dir, 'DCIM', '100CANON', 'IMG_0003.JPG'), shot + 3);
  const clip = join(dir, 'DCIM', '100CANON', 'MVI_0001.MP4');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=gray:s=32x32:d=0.2', '-c:v', 'mpeg4', clip]);
  utimesSync(clip, shot, shot);
  mkdirSync(join(dir, 'PRIVATE'), { recursive: true });
  for (let i = 1; i <= clips; i++) {
    const f = join(dir, 'PRIVATE', `C${String(i).padStart(4, '0')}.BIN`);
    writeFileSync(f, randomBytes(8 * 1024 * 1024));
    utimesSync(f, shot + 10 + i, shot + 10 + i);
  }
}

const volume = (mount, device, over = {}) => ({
  mount, device, physical: true, network: false, fsType: 'exfat', volumeId: `uuid:${device.slice(5)}`, free: 500e9, ...over,
});

async function openOffload(t, { rows, drives, settings = {}, viewport }) {
  const folders = tempFolders('offload-truth');
  const table = join(folders.root, 'volumes.json');
  writeFileSync(table, JSON.stringify(rows));
  mkdirSync(settingsDir(folders), { recursive: true });
  writeFileSync(join(settingsDir(folders), 'prefs.json'), '{"asked":true}');
  writeFileSync(join(settingsDir(folders), 'offload-setup.json'), '{"choice":"quenwick"}');
  writeFileSync(join(settingsDir(folders), 'offload-drives.json'), JSON.stringify(drives));
  for (const [name, value] of Object.entries(settings)) writeFileSync(join(settingsDir(folders), name), JSON.stringify(value));
  const opened = await openPage(t, { folders, env: { QUENWICK_TEST_VOLUMES: table } });
  if (viewport) await opened.page.setViewportSize(viewport);
  const open = async () => {
    await opened.page.getByRole('button', { name: 'Offload cards…' }).first().click();
    await opened.page.getByRole('dialog', { name: 'Offload' }).waitFor();
  };
  await open();
  return { ...opened, open, screen: opened.page.getByRole('dialog', { name: 'Offload' }) };
}

const sourcesWell = (page) => page.locator('[data-well="sources"]');
const destsWell = (page) => page.locator('[data-well="dests"]');
const sourceItem = (page, label) => sourcesWell(page).locator('.q-off-source:not(.q-off-entry)', { has: page.locator('.q-off-label', { hasText: new RegExp(`^${label}$`) }) });
const entryOf = (page, label) => sourcesWell(page).locator('.q-off-entry', { hasText: label });
const tile = (page, name) => page.locator('.q-off-tile', { hasText: name });
const copyButton = (screen) => screen.getByRole('button', { name: /^Copy and verify/ });
// The smallest window the program opens.
const smallest = { width: 1040, height: 680 };

test('a card offloaded twice to different drives goes where the screen says, and the panel shows the drives written', async (t) => {
  const media = tempFolders('media', t).root;
  const a = join(media, 'A001');
  card(a, 12);
  const [f1, f2, f3, f4] = ['FAST1', 'FAST2', 'FAST3', 'FAST4'].map((n) => {
    mkdirSync(join(media, n), { recursive: true });
    return join(media, n);
  });
  const { page, screen } = await openOffload(t, {
    rows: [volume(a, 'disk:card1'), volume(f1, 'disk:f1'), volume(f2, 'disk:f2'), volume(f3, 'disk:f3'), volume(f4, 'disk:f4')],
    drives: [{ path: f1, role: 'master' }, { path: f2, role: 'backup' }],
    viewport: smallest,
  });
  const source = sourceItem(page, 'A001');
  await source.getByText(/^Ready/).waitFor();
  // The camera is the body the pictures name, not the encoder tag of the earlier clip; a card
  // is ready only once its camera is read, so the queue entry carries it too.
  const camera = 'Canon EOS R5, serial 0123456 (read from IMG_0001.JPG)';
  assert.equal(await source.getByText(camera).count(), 1);
  await until('Copy and verify to be on', async () => !(await copyButton(screen).isDisabled()));
  await copyButton(screen).click();
  const first = entryOf(page, 'A001');
  await first.getByText(camera).waitFor();
  await first.getByText('Safe to format', { exact: true }).waitFor({ timeout: 120_000 });
  const roll1 = '2026-03-12/A001_01';
  assert.ok(existsSync(join(f1, roll1, 'PRIVATE', 'C0001.BIN')));

  // The drives change: FAST3 and FAST4 in place of FAST1 and FAST2.
  for (const name of ['FAST1', 'FAST2']) await destsWell(page).getByRole('listitem', { name, exact: true }).getByRole('button', { name: /^Remove / }).click();
  for (const name of ['FAST3', 'FAST4']) await tile(page, name).getByRole('button', { name: 'Destination' }).click();
  await destsWell(page).getByText('2 separate drives · each read back').waitFor();
  await screen.getByRole('button', { name: 'Clear the finished ones' }).click();
  await tile(page, 'A001').getByRole('button', { name: 'Source' }).click();

  // Seen before, on other drives: not ticked, and the source says where each choice goes.
  await source.getByText(/^This card was offloaded .* as 2026-03-12\/A001_01, and nothing on it has changed\./).waitFor();
  const reuse = source.getByRole('checkbox', { name: 'into the same roll folders' });
  assert.equal(await reuse.isChecked(), false);
  await source
    .getByText('The earlier roll is on FAST1 and FAST2, not on the drives under Destinations (FAST3 and FAST4), so the card is copied as a new roll to those. Ticked, it goes to FAST1 and FAST2 instead.')
    .waitFor();
  assert.match(await source.locator('.is-roll').innerText(), /^Roll 2026-03-12\/A001_02$/);
  await source.getByText(camera).waitFor();
  await saveScreenshot(page, 'offload-reuse-other-drives.png');

  // Ticked, it says so plainly, and during the copy the panel shows the drives being written.
  await reuse.check();
  await source.getByText("Goes into the earlier roll's folders on FAST1 and FAST2, not to the drives under Destinations (FAST3 and FAST4).", { exact: false }).waitFor();
  assert.match(await source.locator('.is-roll').innerText(), /^Roll 2026-03-12\/A001_01$/);
  // A copy into folders that hold the card already can end within one of Playwright's polls, so
  // the page records the panel each time it changes, from before the copy starts: what it said,
  // and whether the drives' roles were locked every time it was there.
  await page.evaluate(() => {
    const seen = { texts: [], elsewhere: 0, locked: true };
    window.quenwickWritingSeen = seen;
    const look = () => {
      const panel = document.querySelector('[data-well="dests"] [aria-label="Being written now"]');
      if (panel === null) return;
      const role = document.querySelector('select[aria-label="Role"]');
      if (role !== null && !role.disabled) seen.locked = false;
      const text = panel.textContent ?? '';
      if (seen.texts.at(-1) !== text) seen.texts.push(text);
      const marked = [...panel.querySelectorAll('li')].filter((li) => li.textContent.includes('(not under Destinations)'));
      seen.elsewhere = Math.max(seen.elsewhere, marked.length);
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await copyButton(screen).click();
  const writing = destsWell(page).getByLabel('Being written now');
  await page.waitForFunction(() => window.quenwickWritingSeen.texts.length > 0, null, { timeout: 30_000 });
  // Pictured while it is still there; a fast machine may have finished the copy already.
  await page.mouse.move(0, 0);
  if (await writing.isVisible()) await saveScreenshot(page, 'offload-writing-now.png');
  await entryOf(page, 'A001').getByText('Safe to format', { exact: true }).waitFor({ timeout: 120_000 });
  const seen = await page.evaluate(() => window.quenwickWritingSeen);
  assert.ok(seen.texts.every((t) => /^Writing A001 to.*FAST1.*FAST2/s.test(t)), seen.texts.join(' | '));
  assert.equal(seen.elsewhere, 2);
  // Nothing else can change the drives while cards are copied.
  assert.equal(seen.locked, true);
  assert.equal(existsSync(join(f3, '2026-03-12')), false, 'nothing went to a drive the copy was not for');
});

test('queued cards count in the drive check and the time, and stay one entry after a reload', async (t) => {
  const media = tempFolders('media', t).root;
  const a = join(media, 'A001');
  card(a, 6);
  const b = join(media, 'B002');
  mkdirSync(b, { recursive: true });
  const f1 = join(media, 'SMALL');
  const f2 = join(media, 'BIG');
  for (const d of [f1, f2]) mkdirSync(d, { recursive: true });
  // Room for one card and the margin, not for two.
  const { page, screen, open } = await openOffload(t, {
    rows: [volume(a, 'disk:card1'), volume(b, 'disk:card2'), volume(f1, 'disk:small', { free: 150e6 }), volume(f2, 'disk:big')],
    drives: [{ path: f1, role: 'master' }, { path: f2, role: 'backup' }],
    viewport: smallest,
  });
  await screen.getByRole('complementary', { name: 'Tip' }).getByText(/^Plug a card in and it appears under Sources by itself\./).waitFor();
  const a1 = sourceItem(page, 'A001');
  await a1.getByText(/^Ready/).waitFor();
  await a1.getByRole('button', { name: 'Add to the queue' }).click();
  await entryOf(page, 'A001').getByText(/^Waiting/).waitFor();

  // A second card plugged in (made aside, then put in place whole): the drive check counts
  // the waiting card with it.
  const staged = join(media, 'B002.staged');
  card(staged, 7);
  renameSync(staged, b);
  const b1 = sourceItem(page, 'B002');
  await b1.getByText(/^11 files · /).waitFor();
  const small = destsWell(page).getByRole('listitem', { name: 'SMALL', exact: true });
  await small.getByText(/^Not enough space: 0\.\d GB needed, 0\.\d GB free\.$/).waitFor();
  await sourcesWell(page).getByText(/^109 MB to copy/).waitFor();
  await saveScreenshot(page, 'offload-queued-cards-count.png');

  // After a reload the waiting card is the queue's, not a new source.
  await page.reload();
  await page.waitForFunction(() => window.quenwick !== undefined);
  await open();
  await entryOf(page, 'A001').getByText(/^Waiting/).waitFor();
  await sourceItem(page, 'B002').waitFor();
  const polled = await page.evaluate(() => window.quenwick.invoke('offload_volumes', {}));
  assert.equal(polled.length, 4);
  await until('the shelf to have read the volumes', async () => (await tile(page, 'A001').count()) === 1);
  assert.equal(await sourceItem(page, 'A001').count(), 0, 'a queued card is one entry, whatever the page');
  assert.equal(await tile(page, 'A001').getByText('Source', { exact: true }).count(), 1);
});

test('a drive on the card\'s own disk is said to share it, once and without disk ids; the setup check agrees', async (t) => {
  const media = tempFolders('media', t).root;
  const a = join(media, 'A001');
  card(a, 0);
  const same = join(media, 'SIBLING');
  const other = join(media, 'OTHER');
  for (const d of [same, other]) mkdirSync(d, { recursive: true });
  const { page, screen } = await openOffload(t, {
    rows: [volume(a, 'disk:vda'), volume(same, 'disk:vda', { volumeId: 'uuid:sibling', fsType: 'ext4' }), volume(other, 'disk:sdb')],
    drives: [{ path: same, role: 'master' }, { path: other, role: 'backup' }],
    viewport: smallest,
  });
  const shares = "This drive shares a physical disk with the card being copied: a copy here isn't separate from the card. Choose another drive.";
  await sourceItem(page, 'A001').getByText(/^Ready/).waitFor();
  await destsWell(page).getByText(shares).waitFor();
  assert.equal(await screen.getByText(shares).count(), 1, 'said once');
  assert.doesNotMatch(await screen.innerText(), /disk:|dev:\d/);
  await destsWell(page).getByRole('button', { name: 'Check my setup' }).click();
  const setup = page.locator('.q-off-setup');
  await setup.getByText(`It can't be used for copies: ${shares}`).waitFor({ timeout: 60_000 });
  assert.equal(await setup.locator('.q-off-result', { hasText: 'SIBLING' }).getByText('Fine.', { exact: true }).count(), 0);
  await page.mouse.move(0, 0);
  await saveScreenshot(page, 'offload-shares-the-cards-disk.png');
});

test('a safe copy added to the job is not written into without a word, and the Offload choices stay honest', async (t) => {
  const media = tempFolders('media', t).root;
  const a = join(media, 'A001');
  card(a, 0);
  const f1 = join(media, 'FAST1');
  mkdirSync(f1, { recursive: true });
  const { page, screen, open } = await openOffload(t, {
    rows: [volume(a, 'disk:card1'), volume(f1, 'disk:f1')],
    drives: [{ path: f1, role: 'master' }],
    settings: { 'offload-settings.json': { copies: 1 } },
    viewport: { width: 1440, height: 900 },
  });
  await sourceItem(page, 'A001').getByText(/^Ready/).waitFor();
  await until('Copy and verify to be on', async () => !(await copyButton(screen).isDisabled()));
  await copyButton(screen).click();
  const entry = entryOf(page, 'A001');
  await entry.getByText('Safe to format', { exact: true }).waitFor({ timeout: 120_000 });
  await entry.getByRole('button', { name: 'Details' }).click();
  await entry.getByText(/Every file is verified on 1 separate drive, with an ASC MHL record on each\./).waitFor();
  await saveScreenshot(page, 'offload-safe-1440.png');

  // "Add to the job" is still offered after the sheet is closed and opened again.
  await screen.getByRole('button', { name: 'Close' }).click();
  await screen.waitFor({ state: 'detached' });
  await open();
  await entry.getByRole('button', { name: 'Add to the job' }).click();
  await screen.waitFor({ state: 'detached' });
  await page.getByText('4 photos', { exact: false }).or(page.getByText('3 photos', { exact: false })).first().waitFor({ timeout: 30_000 });

  // "How cards are copied…" asks on the job overview while the job is open.
  await page.keyboard.press('Control+k');
  const palette = page.getByRole('dialog', { name: 'Go to or do anything' });
  await palette.getByRole('combobox').fill('How cards are copied');
  await palette.getByRole('option', { name: /How cards are copied/ }).click();
  const chooser = page.getByRole('region', { name: 'How are your cards copied?' });
  await chooser.waitFor();
  assert.equal(await chooser.getByRole('radio', { name: /^Quenwick's offload/ }).isChecked(), true);
  await chooser.getByRole('button', { name: 'Save' }).click();
  await chooser.waitFor({ state: 'detached' });

  // Saving credits into the verified copies asks first; "Not now" writes nothing.
  const copy = join(f1, '2026-03-12', 'A001_01', 'DCIM', '100CANON', 'IMG_0001.JPG');
  const before = readFileSync(copy);
  await page.locator('.q-rail').getByRole('button', { name: /Credits & places/ }).click();
  await page.getByLabel('Photographer', { exact: true }).fill('Ann Lee');
  const save = page.getByRole('button', { name: /^Save credits and places to \d+ files?$/ });
  await save.click();
  const ask = page.getByRole('dialog', { name: /^Write into 3 verified copies\?$/ });
  await ask.waitFor();
  await saveScreenshot(page, 'offload-verified-copies-question.png');
  await ask.getByRole('button', { name: 'Not now' }).click();
  await ask.waitFor({ state: 'detached' });
  assert.deepEqual(readFileSync(copy), before);
  // Written into, the roll's record is said to no longer match them.
  await save.click();
  await ask.getByRole('button', { name: 'Write into them' }).click();
  await page.getByRole('status').getByText(/^3 files of an offloaded roll were written into, so the roll's ASC MHL record no longer matches them/).waitFor({ timeout: 60_000 });
  assert.notDeepEqual(readFileSync(copy), before);
  await page.setViewportSize(smallest);
  await saveScreenshot(page, 'offload-written-small.png');
});
