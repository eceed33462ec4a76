// The Offload screen in Chromium against the real back end. A test build's volume table
// describes the cards and drives, each a temporary folder, so noticing cards, mounting them
// read-only (the table marks them so) and checking drives run through the real commands.
// Earlier offloads and remembered speeds are seeded as the records folder's own files.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { mkdirSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { openPage, pageSettled, savedJson, saveScreenshot, tempFolders } from '../harness.mjs';

const settingsDir = (folders) => join(folders.config, 'com.brightfen.quenwick');
const recordsDir = (folders) => join(settingsDir(folders), 'offloads');

// A JPEG the camera wrote, with the camera's make, model and serial number.
function cameraJpeg(path, when) {
  mkdirSync(join(path, '..'), { recursive: true });
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=gray:s=16x16', '-frames:v', '1', path]);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=Canon', '-Model=Canon EOS R5', '-SerialNumber=0123456', path]);
  utimesSync(path, when, when);
}

// A card: DCIM pictures taken at `when` (seconds since 1970).
function card(root, name, count, when) {
  const dir = join(root, name);
  for (let i = 1; i <= count; i++) cameraJpeg(join(dir, 'DCIM', '100CANON', `IMG_000${i}.JPG`), when + i);
  return dir;
}

function drive(root, name) {
  const dir = join(root, name);
  mkdirSync(dir, { recursive: true });
  return dir;
}

function volume(mount, device, over = {}) {
  return { mount, device, physical: true, network: false, fsType: 'exfat', volumeId: `uuid:${device.slice(5)}`, free: 500e9, ...over };
}

// Starts the server with the volume table and the settings and records files given.
async function openOffload(t, { table, drives, records = {}, settings = {} }) {
  const folders = tempFolders('offload');
  const tableFile = join(folders.root, 'volumes.json');
  writeFileSync(tableFile, JSON.stringify(table));
  mkdirSync(recordsDir(folders), { recursive: true });
  writeFileSync(join(settingsDir(folders), 'prefs.json'), '{"asked":true}');
  writeFileSync(join(settingsDir(folders), 'offload-setup.json'), '{"choice":"quenwick"}');
  if (drives) writeFileSync(join(settingsDir(folders), 'offload-drives.json'), JSON.stringify(drives));
  for (const [name, value] of Object.entries(settings)) writeFileSync(join(settingsDir(folders), name), JSON.stringify(value));
  for (const [name, value] of Object.entries(records)) writeFileSync(join(recordsDir(folders), name), JSON.stringify(value));
  const opened = await openPage(t, { folders, env: { QUENWICK_TEST_VOLUMES: tableFile } });
  await opened.page.getByRole('button', { name: 'Offload cards…' }).click();
  await opened.page.getByRole('dialog', { name: 'Offload' }).waitFor();
  return { ...opened, folders };
}

// Whether a command is in this build's table (a command not built answers "Command {} not found").
async function built(page, cmd, args) {
  const answer = await page.evaluate(
    ([c, a]) => window.quenwick.invoke(c, a).then(() => '', (e) => window.quenwick.errorText(e)),
    [cmd, args],
  );
  return !answer.startsWith(`Command ${cmd} not found`);
}

const sourcesWell = (page) => page.locator('[data-well="sources"]');
const destsWell = (page) => page.locator('[data-well="dests"]');
const sourceItem = (page, label) => sourcesWell(page).getByRole('listitem', { name: label, exact: true });
const destItem = (page, name) => destsWell(page).getByRole('listitem', { name, exact: true });
const tile = (page, name) => page.locator('.q-off-tile', { hasText: name });

test('a card plugged in is added once, read-only, checked and named; two drives get roles, checks and meters', async (t) => {
  const media = tempFolders('media', t).root;
  const shot = Date.UTC(2026, 2, 12, 10, 0, 0) / 1000;
  const a = card(media, 'A001', 3, shot);
  // Pictures older than 1980 tell no time: the roll can't get its day.
  const b = card(media, 'B002', 1, Date.UTC(1975, 0, 1) / 1000);
  const fast1 = drive(media, 'FAST1');
  const fast2 = drive(media, 'FAST2');
  // A drive that looks like a card but holds a chosen destination is never taken for a card.
  const dit = card(media, 'DIT', 1, shot);
  const speeds = {
    'uuid:ssd1': { name: 'FAST1', readMbS: null, writeMbS: 410.5, readBackMbS: 520, at: '2026-03-10T09:00:00Z' },
    'uuid:ssd2': { name: 'FAST2', readMbS: null, writeMbS: 150, readBackMbS: 180, at: '2026-03-10T09:00:00Z' },
  };
  const { page, server, calls } = await openOffload(t, {
    table: [volume(a, 'disk:card1'), volume(b, 'disk:card2'), volume(fast1, 'disk:ssd1', { fsType: 'ext4' }), volume(fast2, 'disk:ssd2'), volume(dit, 'disk:dit')],
    drives: [{ path: join(dit, 'Copies'), role: 'master' }],
    records: { 'speeds.json': speeds },
  });

  await sourceItem(page, 'A001').getByText(/^Ready/).waitFor();
  await sourceItem(page, 'B002').getByText('Needs attention').waitFor();
  const itemA = sourceItem(page, 'A001');
  await itemA.getByText('Mounted read-only.').waitFor();
  await itemA.getByText(/^3 files · .* · shot /).waitFor();
  assert.match(await itemA.locator('.is-roll').innerText(), /^Roll 2026-03-12\/A001_01$/);
  await sourceItem(page, 'B002').getByText("The first clip's time (none) or the shoot's time zone", { exact: false }).waitFor();
  if (await built(page, 'offload_card_camera', { path: a })) await itemA.getByText('Canon EOS R5, serial 0123456 (read from IMG_0001.JPG)').waitFor();
  else await itemA.getByText("The camera couldn't be read: Command offload_card_camera not found").waitFor();
  assert.equal(await tile(page, 'DIT').getByText('Destination').count(), 1);
  assert.equal(await sourceItem(page, 'DIT').count(), 0);

  // With the destination on DIT gone, FAST1 and FAST2 come from their tiles as master and backup.
  await destItem(page, 'DIT').getByRole('button', { name: /^Remove / }).click();
  await tile(page, 'FAST1').getByRole('button', { name: 'Destination' }).click();
  await tile(page, 'FAST2').getByRole('button', { name: 'Destination' }).click();
  await destsWell(page).getByText('2 separate drives · each read back').waitFor();
  assert.equal(await destItem(page, 'FAST1').getByRole('combobox', { name: 'Role' }).inputValue(), 'master');
  assert.equal(await destItem(page, 'FAST2').getByRole('combobox', { name: 'Role' }).inputValue(), 'backup');
  await destItem(page, 'FAST1').getByText('Writes').waitFor();
  await destItem(page, 'FAST1').getByText('411 MB/s').waitFor();
  await destItem(page, 'FAST2').getByText('180 MB/s').waitFor();
  await destItem(page, 'FAST1').getByText(/^ext4 · 500 GB free$/).waitFor();
  // With both drives measured, the time to copy shows.
  await sourcesWell(page).getByText(/to copy · /).waitFor();
  // The drive choice is remembered with the identity each drive was checked on. The file is
  // saved after each change (the removal, each drive added, each identity learnt): the wait is
  // for the last of them.
  const remembered = [
    [fast1, 'master', 'uuid:ssd1'],
    [fast2, 'backup', 'uuid:ssd2'],
  ];
  const drivesFile = join(settingsDir(server.folders), 'offload-drives.json');
  const saved = await savedJson(drivesFile, (list) => isDeepStrictEqual(list.map((d) => [d.path, d.role, d.volumeId]), remembered));
  assert.deepEqual(
    saved.map((d) => [d.path, d.role, d.volumeId]),
    remembered,
  );
  await page.mouse.move(0, 0);
  await saveScreenshot(page, 'offload-sources-and-drives.png');
  await page.emulateMedia({ colorScheme: 'dark' });
  await saveScreenshot(page, 'offload-sources-and-drives-dark.png');
  await page.emulateMedia({ colorScheme: 'light' });

  // Removed, a card stays out while it is plugged in: the shelf's next reading of the volumes
  // (polled every 3 seconds) still lists it, and it isn't added again.
  await sourceItem(page, 'B002').getByRole('button', { name: 'Remove' }).click();
  const removed = calls.count();
  await calls.answered('offload_volumes', removed);
  await pageSettled(page);
  assert.equal(await sourceItem(page, 'B002').count(), 0);
  assert.equal(await sourceItem(page, 'A001').count(), 1);
  // Ejected, it leaves the shelf.
  await page.evaluate((p) => window.quenwick.invoke('offload_eject', { path: p }), b);
  await tile(page, 'B002').waitFor({ state: 'detached' });
});

test('drives: two folders on one disk count once, a network share never, and a replaced drive is caught first', async (t) => {
  const media = tempFolders('media', t).root;
  const fast1 = drive(media, 'FAST1');
  const fast2 = drive(media, 'FAST2');
  const nas = drive(media, 'NAS');
  mkdirSync(join(fast1, 'Cards'));
  mkdirSync(join(fast1, 'Backup'));
  const a = card(media, 'A001', 1, Date.UTC(2026, 2, 12, 10, 0, 0) / 1000);
  const { page } = await openOffload(t, {
    table: [volume(a, 'disk:card1'), volume(fast1, 'disk:ssd1'), volume(fast2, 'disk:ssd2'), volume(nas, 'net:nas', { physical: false, network: true, fsType: 'cifs', volumeId: 'net:nas' })],
    drives: [
      { path: join(fast1, 'Cards'), role: 'master' },
      { path: join(fast1, 'Backup'), role: 'backup' },
      { path: nas, role: 'shuttle' },
      { path: fast2, role: 'shuttle', volumeId: 'uuid:the-old-drive' },
    ],
  });
  const wrong =
    "This isn't the drive you chose: another drive or card now has its letter or name. Put the right drive back, or if you mean to use this one, remove it with × and add it again.";
  const fast2Item = destItem(page, 'FAST2');
  await fast2Item.locator('.q-off-problem').first().waitFor();
  assert.equal(await fast2Item.locator('.q-off-problem').first().innerText(), wrong);
  await destsWell(page).getByText('1 separate drive: 2 are needed before a card is Safe to format.').waitFor();
  // The problem stands once, on its drive; the line under the drives only counts it.
  await destsWell(page).getByText("Copy and verify is off: 1 of the 4 drives can't be used (see above). Sort it out, or remove it to copy to the others.").waitFor();
  assert.equal(await destsWell(page).getByText(wrong).count(), 1);
  // The network share's record is never identified by volume for speeds, and never counted.
  await destsWell(page).getByText('1 separate drive · each read back').waitFor();

  // Removing the replaced drive and dragging it back clears the problem; now two drives count.
  await fast2Item.getByRole('button', { name: /^Remove / }).click();
  await dragOnto(page, tile(page, 'FAST2'), destsWell(page), 'Drop to copy onto this drive');
  await destsWell(page).getByText('2 separate drives · each read back').waitFor();
  assert.equal(await destsWell(page).getByText(wrong).count(), 0);
  assert.equal(await destsWell(page).getByText(/are needed before a card is Safe to format/).count(), 0);

  // A card dragged onto the destinations is refused.
  await sourceItem(page, 'A001').getByText(/^Ready/).waitFor();
  await dragOnto(page, tile(page, 'A001'), destsWell(page), 'Cards are copied from, not to');
  await page.getByRole('status').getByText('A001 looks like a camera card: cards are copied from, not to. Drag it onto Sources.').waitFor();
  assert.equal(await destItem(page, 'A001').count(), 0);
});

// Lifts a tile with the mouse (past the 5-pixel start), checks the well's label, and drops it there.
async function dragOnto(page, from, well, label) {
  // The sheet scrolls: the tile is brought into sight before it is lifted.
  await from.scrollIntoViewIfNeeded();
  const a = await from.locator('.q-off-tile-text').boundingBox();
  const b = await well.boundingBox();
  await page.mouse.move(a.x + 10, a.y + 10);
  await page.mouse.down();
  await page.mouse.move(a.x + 14, a.y + 10);
  await page.mouse.move(b.x + b.width / 2, b.y + 60, { steps: 8 });
  await well.getByText(label).waitFor();
  await page.mouse.up();
}

test("a shooter's drive opens the find-cards panel; the setup check and the settings panel", async (t) => {
  const media = tempFolders('media', t).root;
  const shot = Date.UTC(2026, 2, 12, 10, 0, 0) / 1000;
  const shooter = drive(media, 'SHOOTER');
  for (const name of ['CARD1', 'CARD2', 'CARD3']) card(shooter, name, 1, shot);
  const fast1 = drive(media, 'FAST1');
  const { page, server } = await openOffload(t, {
    table: [volume(shooter, 'disk:shooter'), volume(fast1, 'disk:ssd1')],
    drives: [{ path: fast1, role: 'master' }],
  });
  await destsWell(page).getByText('1 separate drive: 2 are needed before a card is Safe to format.').waitFor();
  await tile(page, 'SHOOTER').getByRole('button', { name: 'Source' }).click();
  const panel = page.getByRole('group', { name: /^SHOOTER/ });
  await panel.waitFor();
  if (await built(page, 'offload_find_cards', { path: shooter })) {
    await panel.getByText('3 card folders found.').waitFor();
    assert.equal(await panel.getByRole('checkbox', { checked: true }).count(), 3);
    await saveScreenshot(page, 'offload-find-cards.png');
    await panel.getByRole('button', { name: 'Add 3 to Sources' }).click();
    for (const name of ['CARD1', 'CARD2', 'CARD3']) await sourceItem(page, `SHOOTER › ${name}`).waitFor();
  } else {
    // Finding cards isn't in this build: the panel says so and still offers the clone.
    await panel.getByText("The card folders couldn't be searched: Command offload_find_cards not found").waitFor();
    await panel.getByText('no camera, sound or photo folders found on it.').waitFor();
    await saveScreenshot(page, 'offload-find-cards.png');
    await panel.getByRole('button', { name: 'Clone the whole drive' }).click();
    const clone = sourceItem(page, 'SHOOTER');
    await clone.getByText(/^Ready/).waitFor();
    assert.match(await clone.locator('.is-roll').innerText(), /^Clone into SHOOTER$/);
  }

  // The setup check calls the program; without the command the message line says so.
  await destsWell(page).getByRole('button', { name: 'Check my setup' }).click();
  if (!(await built(page, 'offload_setup_check', { sources: [], dests: [] })))
    await page.getByRole('status').getByText('Command offload_setup_check not found').waitFor();

  // The settings panel: a change is saved at once and names the next card.
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  const settings = page.locator('.q-off-settings');
  await settings.getByText("Kept on this computer and used for every offload when there's no production pack.").waitFor();
  await settings.getByRole('textbox', { name: 'Project' }).fill('Moorland');
  await settings.getByRole('combobox', { name: 'Folder pattern' }).selectOption('Project / date / card');
  await settings.getByRole('combobox', { name: 'Safe to format after' }).selectOption({ label: '3 verified copies on separate drives' });
  await page.locator('.q-off-foot').getByText('Names from your Offload settings {production}/{date:YYYY-MM-DD}/{card}_{counter:2}').waitFor();
  await destsWell(page).getByText('1 separate drive: 3 are needed before a card is Safe to format.').waitFor();
  // The page saves without waiting; the last save may land a moment after the screen shows it.
  const settingsFile = join(settingsDir(server.folders), 'offload-settings.json');
  const chosen = {
    project: 'Moorland',
    template: '{production}/{date:YYYY-MM-DD}/{card}_{counter:2}',
    algorithm: 'xxh64',
    fullVerify: true,
    copies: 3,
    ejectWhenSafe: false,
    chime: true,
  };
  assert.deepEqual(await savedJson(settingsFile, (f) => isDeepStrictEqual(f, chosen)), chosen);
  await saveScreenshot(page, 'offload-settings.png');
});

test('a card offloaded before with two new files offers the same roll folders', async (t) => {
  const media = tempFolders('media', t).root;
  const shot = Date.UTC(2026, 2, 12, 10, 0, 0) / 1000;
  const c = card(media, 'C001', 3, shot);
  const fast1 = drive(media, 'FAST1');
  // The earlier offload listed the card's first picture only.
  const rel = 'DCIM/100CANON/IMG_0001.JPG';
  const st = statSync(join(c, rel), { bigint: true });
  const listing = [{ rel, size: Number(st.size), mtime_s: Number(st.mtimeNs / 1_000_000_000n), mtime_ns: Number(st.mtimeNs % 1_000_000_000n), kind: 'file' }];
  const row = {
    id: '69b2a000-0a1b2c3d',
    started: '2026-03-12T18:00:00Z',
    finished: '2026-03-12T18:05:00Z',
    status: 'done',
    source: c,
    volumeName: 'C001',
    fingerprint: 'fp1:earlier',
    volumeSerial: null,
    rollPath: '2026-03-12/C001_01',
    dests: [join(fast1, 'Cards')],
    files: 1,
    bytes: listing[0].size,
    verifiedEverywhere: 1,
    safe: true,
    acknowledged: true,
    cardLabel: null,
    evidence: null,
    notSafeBecause: [],
    error: null,
    reports: [],
    speedSummary: [],
  };
  const identity = { volumeName: 'C001', volumeSerial: null, files: 1, bytes: listing[0].size, fingerprint: 'fp1:earlier', structures: [], clips: [], firstS: null, lastS: null };
  const { page } = await openOffload(t, {
    table: [volume(c, 'disk:card3'), volume(fast1, 'disk:ssd1')],
    drives: [{ path: join(fast1, 'Cards'), role: 'master' }],
    records: { 'index.json': [row], [`${row.id}.card.json`]: { identity, listing } },
  });
  const item = sourceItem(page, 'C001');
  await item.getByText(/^This card was offloaded .* as 2026-03-12\/C001_01\. 2 new files since then: only those are copied; the rest are checked\./).waitFor();
  const reuse = item.getByRole('checkbox', { name: 'into the same roll folders' });
  assert.equal(await reuse.isChecked(), true);
  assert.match(await item.locator('.is-roll').innerText(), /^Roll 2026-03-12\/C001_01$/);
});

test('"How are your cards copied?" shows until answered, and again from the command menu', async (t) => {
  const folders = tempFolders('copy-setup');
  mkdirSync(settingsDir(folders), { recursive: true });
  writeFileSync(join(settingsDir(folders), 'prefs.json'), '{"asked":true}');
  const { page } = await openPage(t, { folders });
  const block = page.getByRole('region', { name: 'How are your cards copied?' });
  await block.getByText('Quenwick works with any of these; change it any time').waitFor();
  const save = block.getByRole('button', { name: 'Save' });
  assert.equal(await save.isDisabled(), true);
  await block.getByRole('radio', { name: /^Another tool/ }).check();
  await block.getByRole('textbox', { name: 'Which tool?' }).fill('  Codex Device Manager ');
  await save.click();
  await block.waitFor({ state: 'detached' });
  const answer = await savedJson(join(settingsDir(folders), 'offload-setup.json'), (a) => a.choice === 'other');
  assert.equal(answer.choice, 'other');
  assert.equal(answer.otherName, 'Codex Device Manager');
  assert.match(answer.at, /^\d{4}-\d\d-\d\dT/);

  await page.keyboard.press('Control+k');
  const palette = page.getByRole('dialog', { name: 'Go to or do anything' });
  await palette.getByRole('combobox').fill('silverstack');
  await palette.getByRole('option', { name: /How cards are copied/ }).click();
  await block.waitFor();
  assert.equal(await block.getByRole('radio', { name: /^Another tool/ }).isChecked(), true);
  await block.getByRole('radio', { name: /^A manual copy/ }).check();
  await block.getByText("Dragging folders in the file manager or File Explorer.", { exact: false }).waitFor();
  await save.click();
  await block.waitFor({ state: 'detached' });
  const again = await savedJson(join(settingsDir(folders), 'offload-setup.json'), (a) => a.choice === 'manual');
  assert.equal(again.choice, 'manual');
  assert.equal('otherName' in again, false);
});

// Folders dropped on the window from the file manager arrive as the window shell's "drag-drop"
// events (sent here through the host as a test would); each lands on the well under its point.
test('folders dropped on the window land on the well under the drop point', async (t) => {
  const media = tempFolders('media', t).root;
  const a = card(media, 'A001', 1, Date.UTC(2026, 2, 12, 10, 0, 0) / 1000);
  const fast1 = drive(media, 'FAST1');
  const loose = join(media, 'LOOSE');
  cameraJpeg(join(loose, 'IMG_0009.JPG'), Date.UTC(2026, 2, 12, 11, 0, 0) / 1000);
  const { page } = await openOffload(t, { table: [volume(a, 'disk:card1'), volume(fast1, 'disk:ssd1')], drives: [] });
  await sourceItem(page, 'A001').getByText(/^Ready/).waitFor();
  const centre = async (well) => {
    const b = await well.boundingBox();
    const scale = await page.evaluate(() => window.devicePixelRatio);
    return { x: Math.round((b.x + b.width / 2) * scale), y: Math.round((b.y + 40) * scale) };
  };
  const send = (payload) => page.evaluate((p) => window.quenwick.emit('drag-drop', p), payload);

  // Dragged over the destinations, that well lights up; elsewhere the sources well does.
  const overDests = await centre(destsWell(page));
  await send({ kind: 'over', ...overDests, paths: [] });
  await page.locator('[data-well="dests"].is-over').waitFor();
  await send({ kind: 'over', x: 2, y: 2, paths: [] });
  await page.locator('[data-well="sources"].is-over').waitFor();
  assert.equal(await page.locator('[data-well="dests"].is-over').count(), 0);
  await send({ kind: 'leave', x: 0, y: 0, paths: [] });
  await page.locator('.q-off-well.is-over').waitFor({ state: 'detached' });

  await send({ kind: 'drop', ...overDests, paths: [fast1] });
  await destItem(page, 'FAST1').waitFor();
  assert.equal(await sourceItem(page, 'FAST1').count(), 0);
  await send({ kind: 'drop', ...(await centre(sourcesWell(page))), paths: [loose] });
  await sourceItem(page, 'LOOSE').waitFor();
  assert.equal(await destItem(page, 'LOOSE').count(), 0);
});
