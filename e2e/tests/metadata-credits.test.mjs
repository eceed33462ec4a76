// The credits and places step against real ExifTool: credits typed on the page, places and
// releases from a job file, written into JPEGs this test makes; a folder on a read-only
// volume is set aside with its diagnosis, and once writable again it is retried alone.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmdirSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { openPage, savedJson, saveScreenshot, tempFolders, until } from '../harness.mjs';

function jpeg(path) {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=gray:s=32x24', '-frames:v', '1', path]);
  execFileSync('exiftool', [
    '-q', '-overwrite_original', '-Make=Canon', '-Model=Canon EOS R5', '-SerialNumber=0123456',
    '-DateTimeOriginal=2023:06:01 10:00:00', '-OffsetTimeOriginal=+02:00', path,
  ]);
}

function tags(path) {
  const args = ['-j', '-G1', '-XMP-dc:Creator', '-EXIF:Artist', '-XMP-dc:Rights', '-EXIF:Copyright', '-XMP-xmpRights:Marked',
    '-XMP-plus:ModelReleaseStatus', '-XMP-plus:ModelReleaseID', '-XMP-plus:PropertyReleaseStatus', '-XMP-plus:PropertyReleaseID',
    '-XMP-iptcCore:Location', '-XMP-photoshop:Country', '-XMP-iptcCore:CountryCode', '-XMP-dc:Subject', path];
  const [o] = JSON.parse(execFileSync('exiftool', args, { encoding: 'utf8' }));
  delete o.SourceFile;
  return o;
}

const isRoot = process.getuid?.() === 0;

test('credits, places and releases go into the files; a read-only folder is listed and retried alone', { skip: !isRoot && 'needs root to mount a read-only volume' }, async (t) => {
  const folders = tempFolders('credits');
  const shoot = join(folders.home, 'shoot', 'Day 1');
  mkdirSync(shoot, { recursive: true });
  jpeg(join(shoot, 'IMG_0001.JPG'));
  jpeg(join(shoot, 'IMG_0002.JPG'));
  // A second card on a volume that is read-only.
  const locked = mkdtempSync(join(tmpdir(), 'quenwick-locked-'));
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=8m', 'tmpfs', locked]);
  t.after(() => {
    execFileSync('umount', [locked]);
    rmdirSync(locked);
  });
  jpeg(join(locked, 'IMG_0003.JPG'));
  execFileSync('mount', ['-o', 'remount,ro', locked]);

  const { page, server, errors } = await openPage(t, { folders });
  await page.setViewportSize({ width: 1280, height: 900 });
  const first = join(shoot, 'IMG_0001.JPG');
  const at8utc = Date.UTC(2023, 5, 1, 8, 0, 0);
  const jobFile = server.write(
    'Pictures/Quenwick/Day 1/quenwick-job.json',
    JSON.stringify({
      version: 1,
      folders: [shoot, locked],
      job: 'Sabi Sand, June',
      placeGroups: { g1: { country: 'South Africa', countryCode: 'ZA', state: 'Mpumalanga', city: 'Hazyview', location: 'Sabi Sand' } },
      photoPlace: { [first]: 'g1' },
      fieldReleases: [
        { id: 'r1', ref: 'MR-ANN-01', kind: 'person', signed: true, t: at8utc },
        { id: 'r2', ref: 'MR-BEN-02', kind: 'person', signed: true, t: at8utc + 60000 },
        { id: 'p1', ref: 'PR-LODGE', kind: 'property', signed: false, t: at8utc },
      ],
      step: 4,
    }, null, 1),
  );
  page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(jobFile) : d.accept()));
  await page.getByRole('button', { name: 'Open a saved job…' }).click();
  await page.waitForFunction(() => document.title === 'Sabi Sand, June · Quenwick');
  await page.locator('.q-rail').getByRole('button', { name: /Credits & places/ }).click();

  await page.getByLabel('Photographer', { exact: true }).fill('Ann Lee');
  await page.getByLabel('Copyright notice').fill('© {year} {photographer}');
  await page.getByLabel('Credit line').fill('Ann Lee / Wild Frontiers');
  await page.getByRole('button', { name: 'Save credits and places to 3 files' }).click();

  const list = page.getByRole('region', { name: "Files the credits and places couldn't be written to" });
  await list.getByText('1 file', { exact: true }).waitFor({ timeout: 30000 });
  await list.getByText('The card or drive is read-only.').waitFor();
  await list.getByText('IMG_0003.JPG').waitFor();
  await page.getByText('Credits and places written to 2 of 3 files.').waitFor();

  const written = tags(first);
  assert.deepEqual(written, {
    'XMP-dc:Creator': 'Ann Lee',
    'IFD0:Artist': 'Ann Lee',
    'XMP-dc:Rights': '© 2023 Ann Lee',
    'IFD0:Copyright': '© 2023 Ann Lee',
    'XMP-xmpRights:Marked': true,
    'XMP-plus:ModelReleaseStatus': 'Unlimited Model Releases',
    'XMP-plus:ModelReleaseID': ['MR-ANN-01', 'MR-BEN-02'],
    'XMP-plus:PropertyReleaseStatus': 'Limited or Incomplete Property Releases',
    'XMP-plus:PropertyReleaseID': 'PR-LODGE',
    'XMP-iptcCore:Location': 'Sabi Sand',
    'XMP-photoshop:Country': 'South Africa',
    'XMP-iptcCore:CountryCode': 'ZA',
    'XMP-dc:Subject': 'Sabi Sand',
  });
  // The second still has no place; the third is untouched.
  assert.equal(tags(join(shoot, 'IMG_0002.JPG'))['IFD0:Copyright'], '© 2023 Ann Lee');
  assert.equal(tags(join(shoot, 'IMG_0002.JPG'))['XMP-iptcCore:Location'], undefined);
  assert.equal(tags(join(locked, 'IMG_0003.JPG'))['IFD0:Copyright'], undefined);
  await list.scrollIntoViewIfNeeded();
  await saveScreenshot(page, 'metadata-credits-failure-list.png');

  // Writable again: the retry writes that one file only, and the list goes.
  execFileSync('mount', ['-o', 'remount,rw', locked]);
  await list.getByRole('button', { name: 'Retry this file' }).click();
  await page.getByText('Credits written.').waitFor({ timeout: 30000 });
  await list.waitFor({ state: 'detached' });
  assert.equal(tags(join(locked, 'IMG_0003.JPG'))['XMP-dc:Rights'], '© 2023 Ann Lee');
  // A second write keeps the place keyword once.
  const before = statSync(first).mtimeMs;
  const save = page.getByRole('button', { name: 'Save credits and places to 3 files' });
  await save.click();
  await until('the second write to reach the file', () => statSync(first).mtimeMs !== before);
  await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Save credits and places to 3 files' && !b.disabled));
  assert.equal(tags(first)['XMP-dc:Subject'], 'Sabi Sand');
  await page.locator('.q-rail').getByText(/Credits written|Written · /).waitFor();
  await saveScreenshot(page, 'metadata-credits-written.png');
  assert.deepEqual(errors, []);
});

test('writing into Sony raws asks first; XMP sidecars keep the raw untouched and become the job\'s mode', async (t) => {
  const folders = tempFolders('credits');
  const shoot = join(folders.home, 'shoot', 'Sony');
  mkdirSync(shoot, { recursive: true });
  // A RAW stand-in: a JPEG under a Sony raw's name, as ExifTool reads it by its content.
  jpeg(join(shoot, 'DSC0001.JPG'));
  const raw = join(shoot, 'DSC0001.ARW');
  renameSync(join(shoot, 'DSC0001.JPG'), raw);
  const before = readFileSync(raw);
  const { page, server, errors } = await openPage(t, { folders });
  const jobFile = server.write('Pictures/Quenwick/Sony/quenwick-job.json', JSON.stringify({ version: 1, folders: [shoot], job: 'Sony day', step: 4 }, null, 1));
  page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(jobFile) : d.accept()));
  await page.getByRole('button', { name: 'Open a saved job…' }).click();
  await page.waitForFunction(() => document.title === 'Sony day · Quenwick');
  await page.locator('.q-rail').getByRole('button', { name: /Credits & places/ }).click();
  await page.getByLabel('Photographer', { exact: true }).fill('Ann Lee');
  await page.getByRole('button', { name: 'Save credits and places to 1 file' }).click();

  const question = page.getByRole('dialog', { name: 'Write into 1 raw file?' });
  await question.getByText(/^Sony: Sony Imaging Edge won't open Sony raws once Quenwick has written into them/).waitFor();
  await saveScreenshot(page, 'metadata-write-mode-question.png');
  await question.getByRole('button', { name: 'Use XMP sidecars (recommended)' }).click();
  await page.getByText('Credits written.').waitFor({ timeout: 30000 });
  const sidecar = join(shoot, 'DSC0001.xmp');
  assert.ok(existsSync(sidecar));
  assert.equal(tags(sidecar)['XMP-dc:Creator'], 'Ann Lee');
  assert.ok(readFileSync(raw).equals(before), 'the raw file was changed');
  await savedJson(jobFile, (j) => j.stillWrite === 'sidecar');
  assert.deepEqual(errors, []);
});
