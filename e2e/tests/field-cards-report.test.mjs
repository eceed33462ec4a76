// Around the road of one card, in Chromium against the real back end: a card is copied by the
// real queue to two drives; the crew's Field day files (written here) put it and another card
// on the Offload screen's card board; the copy, added to a job, shows its offload badges, and
// the job's shoot report says every file is in the offload checksum records. The plugged-in
// card shows its Field chip.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { launchBrowser, openPage, saveScreenshot, tempFolders, until } from '../harness.mjs';
import { waitForFile } from './job-files.mjs';

const settingsDir = (folders) => join(folders.config, 'com.brightfen.quenwick');

function jpeg(path, when) {
  mkdirSync(join(path, '..'), { recursive: true });
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=gray:s=32x24', '-frames:v', '1', path]);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=Canon', '-Model=Canon EOS R5', '-SerialNumber=0123456', `-DateTimeOriginal=${when}`, path]);
}

const iso = (ms) => new Date(ms).toISOString();
const log = (ms, fields) =>
  `<wpt lat="-24.5" lon="31.5"><time>${iso(ms)}</time><type>quenwick-log:card</type><extensions><q:custody>${Object.entries(fields)
    .map(([k, v]) => `<q:${k}>${v}</q:${k}>`)
    .join('')}</q:custody></extensions></wpt>`;
const gpx = (wpts) => `<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1" xmlns:q="https://quenwick.app/field">${wpts.join('')}</gpx>`;

test('the card board from Field day files, and a copied card with its badges and shoot report', async (t) => {
  const folders = tempFolders('cards');
  const media = join(folders.root, 'media');
  const card = join(media, 'A001');
  jpeg(join(card, 'DCIM', '100CANON', 'IMG_0001.JPG'), '2026:03:12 10:00:00');
  jpeg(join(card, 'DCIM', '100CANON', 'IMG_0002.JPG'), '2026:03:12 10:01:00');
  const master = join(media, 'Master');
  const backup = join(media, 'Backup');
  for (const d of [master, backup]) mkdirSync(d, { recursive: true });
  const volume = (mount, device) => ({ mount, device, physical: true, fsType: 'ext4', volumeId: `uuid:${device}`, free: 100e9 });
  const table = join(folders.root, 'volumes.json');
  writeFileSync(table, JSON.stringify([volume(card, 'disk:card'), volume(master, 'disk:m'), volume(backup, 'disk:b')]));

  // The crew's days: Ana had A001 in camera A, Dee has it now; Dee formatted B002 without an offload here.
  const now = Date.now();
  const today = iso(now).slice(0, 10);
  const field = join(folders.root, 'Field');
  const dayFile = (person, wpts) => {
    mkdirSync(join(field, 'Crew', 'Reef', person), { recursive: true });
    writeFileSync(join(field, 'Crew', 'Reef', person, `${today}.gpx`), gpx(wpts));
  };
  dayFile('Ana', [
    log(now - 3 * 3600e3, { id: 'c-a001', label: 'A001', state: 'inCamera', camera: 'CAM A', who: 'Ana' }),
    log(now - 2 * 3600e3, { id: 'c-a001', label: 'A001', state: 'full', who: 'Ana' }),
    log(now - 5 * 86400e3, { id: 'c-c003', label: 'C003', state: 'formatted' }),
  ]);
  dayFile('Dee', [
    log(now - 3600e3, { id: 'c-a001', label: 'A001', state: 'withDIT', who: 'Dee', note: 'In the pelican case' }),
    log(now - 1800e3, { id: 'c-b002', label: 'B002', state: 'formatted', who: 'Dee' }),
  ]);
  // A day the sync tool hasn't downloaded yet.
  writeFileSync(join(field, 'Crew', 'Reef', 'Dee', `.${iso(now - 86400e3).slice(0, 10)}.gpx.icloud`), '');
  mkdirSync(settingsDir(folders), { recursive: true });
  writeFileSync(join(settingsDir(folders), 'field-folder.txt'), `${field}\n`);
  writeFileSync(join(settingsDir(folders), 'prefs.json'), '{"asked":true}');
  writeFileSync(join(settingsDir(folders), 'offload-setup.json'), '{"choice":"quenwick"}');

  const { page, errors } = await openPage(t, { folders, env: { QUENWICK_TEST_VOLUMES: table } });
  await page.setViewportSize({ width: 1280, height: 860 });
  page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(JSON.stringify([join(master, 'Day 1')])) : d.accept()));

  // The real queue copies the card to both drives and verifies it.
  const invoke = (cmd, args) => page.evaluate(([c, a]) => window.quenwick.invoke(c, a), [cmd, args]);
  const check = await invoke('offload_check_card', { path: card });
  const dests = [join(master, 'Day 1'), join(backup, 'Day 1')];
  await invoke('offload_queue_add', {
    items: [{
      key: 'a', label: 'A001',
      start: {
        source: card, dests, rollPath: 'Day 1', fingerprint: check.identity.fingerprint, algorithm: 'xxh64', fullVerify: true,
        minCopies: null, comment: null, cardLabel: 'A001', evidence: { cameraModel: 'Canon EOS R5', cameraSerial: '0123456' },
      },
    }],
  });
  await invoke('offload_queue_start', {});
  const ended = await until('the offload to end', async () => {
    const list = await invoke('offload_history', {});
    return list.some((r) => r.status !== 'running') && list;
  });
  assert.deepEqual(ended.map((r) => [r.status, r.safe]), [['done', true]]);

  // The card board: one row per card, the latest first; the old formatted card has dropped off.
  await page.getByRole('button', { name: 'Offload cards…' }).click();
  const screen = page.getByRole('dialog', { name: 'Offload' });
  await screen.getByRole('button', { name: 'Cards 1' }).click();
  const board = screen.getByRole('region', { name: "Cards: where's each one?" });
  await board.locator('tbody tr').nth(1).waitFor();
  const rows = await board.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent.trim())));
  assert.equal(rows.length, 2);
  assert.deepEqual([rows[0][0], rows[0][2], rows[0][3], rows[0][5], rows[0][6]], ['B002', 'Formatted, back in kit', 'Dee', 'Dee', 'Formatted, never verified on this computer']);
  assert.deepEqual([rows[1][0], rows[1][1], rows[1][2], rows[1][3], rows[1][5]], ['A001', 'CAM A', 'With the DIT', 'Dee', 'Dee']);
  assert.equal(rows[1][6], 'Verified: Day 1 · Canon EOS R5 · serial 0123456 · 2 files');
  await board.getByText("1 recent day in iCloud Drive isn't downloaded to this computer yet").waitFor();
  // The plugged-in card's Field chip: its label, where Field says it is and who has it.
  const chip = screen.locator('.q-off-chip', { hasText: 'Field: A001' }).first();
  await chip.waitFor();
  assert.equal(await chip.textContent(), 'Field: A001 · With the DIT · Dee');
  assert.equal(await chip.getAttribute('title'), "Field card log on Dee's phone");
  await saveScreenshot(page, 'cards-board.png');
  await board.getByRole('button', { name: 'Hide' }).click();
  await screen.getByRole('button', { name: 'Close', exact: true }).click();

  // The copy becomes a job: both pictures carry their offload badge.
  await page.getByRole('button', { name: 'Add folders of photos and clips…' }).click();
  await page.waitForFunction(() => document.title === 'Day 1 · Quenwick');
  await page.locator('.q-rail').getByRole('button', { name: 'Every file' }).click();
  const badges = page.locator('.q-offload-badge', { hasText: '✓ offloaded' });
  await badges.nth(1).waitFor();
  assert.equal(await badges.count(), 2);
  assert.match(await badges.first().getAttribute('title'), /^Quenwick[^:]*: xxh64 [0-9a-f]+, hashed \d{4}-\d\d-\d\d \d\d:\d\d\. The file is here at the size recorded at offload/);
  await saveScreenshot(page, 'job-offload-badges.png');

  // The shoot report, written into the job's exports folder.
  await page.locator('.q-rail').getByRole('button', { name: 'Job overview' }).click();
  await page.getByRole('button', { name: 'Shoot report', exact: true }).click();
  const workDir = await invoke('default_work_dir', { job: 'Day 1' });
  const reportPath = join(workDir, 'exports', 'Day 1 shoot report.html');
  const html = await waitForFile(reportPath);
  assert.match(html, /<b>Recorded:<\/b> 2 stills · all in the offload checksum records/);
  const summary = JSON.parse(/<script type="application\/json" id="quenwick-summary">([^<]*)<\/script>/.exec(html)[1]);
  assert.deepEqual(summary.days.map((d) => [d.day, d.files, d.offloaded, d.cameras]), [['2026-03-12', 2, 2, ['Canon EOS R5 (body 0123456)']]]);

  // Printing isn't there on loopback: the report opens in the browser with the note on saving a PDF.
  await page.getByRole('button', { name: 'Save as PDF…' }).click();
  await page.getByText('The report is open in your browser: choose File › Print, then PDF › Save as PDF.').waitFor();

  // The activity log sums up the records and names the report.
  await page.getByRole('button', { name: 'Activity log' }).click();
  const logPanel = page.getByRole('region', { name: 'Activity log' });
  await logPanel.getByText(/^Offload checksum records from Quenwick[^:]*: 2 files listed, 2 here at the size recorded\.$/).waitFor();
  await logPanel.getByText(`Shoot report saved: ${reportPath}`).waitFor();

  const browser = await launchBrowser();
  t.after(() => browser.close());
  const report = await browser.newPage();
  await report.setViewportSize({ width: 1100, height: 760 });
  await report.goto(`file://${reportPath}`);
  await report.getByText('all in the offload checksum records').waitFor();
  await saveScreenshot(report, 'shoot-report.png');
  assert.deepEqual(errors, []);
});
