// The export for editing against the real back end: a job of ffmpeg clips read by the clip scan,
// one of them a copy made by the offload engine, exports every format into a temporary exports
// folder. The files are read back (the offload checksum, time codes, markers, the URLs of a
// name with a space and "#", well-formed XML), the clips' XMP sidecars are read back with
// ExifTool, two clips of one stem get no sidecar and are named in a warning, and the step
// ends done with "Show in file manager". Before that, an exports folder the back end can't make
// stops the run with the back end's own words and leaves the step undone.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { openPage, saveScreenshot, tempFolders, until } from '../harness.mjs';
import { csvRows } from './csv-rows.mjs';

const ffmpeg = (...args) => execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...args]);
const picture = (path, rate, seconds, extra = []) => ffmpeg('-f', 'lavfi', '-i', `testsrc=s=64x48:r=${rate}:d=${seconds}`, '-c:v', 'mpeg4', ...extra, path);

test('a job of clips exports every format, its sidecars read back with ExifTool', async (t) => {
  const folders = tempFolders('exports');
  const media = join(folders.root, 'media');
  const card = join(media, 'A001');
  const master = join(media, 'Master');
  const shoot = join(folders.home, 'shoot', 'Day 1');
  const previews = join(folders.home, 'previews');
  const exports = join(folders.home, 'exports');
  for (const d of [card, master, shoot, previews]) mkdirSync(d, { recursive: true });
  ffmpeg('-f', 'lavfi', '-i', 'testsrc=s=64x48:r=25:d=2', '-f', 'lavfi', '-i', 'sine=d=2', '-c:v', 'mpeg4', '-c:a', 'aac', '-ac', '2', '-timecode', '01:00:00:00', '-shortest', join(card, 'A001.MOV'));
  picture(join(shoot, 'B 001#.mov'), '30000/1001', 1, ['-timecode', '01:00:00;00']);
  picture(join(shoot, 'C.mp4'), 25, 1);
  picture(join(shoot, 'C.mov'), 25, 1);
  ffmpeg('-f', 'lavfi', '-i', 'sine=d=1', '-ac', '2', join(shoot, 'SC1_T3.wav'));
  ffmpeg('-f', 'lavfi', '-i', 'color=c=gray:s=32x24', '-frames:v', '1', join(shoot, 'IMG_0001.JPG'));
  const volume = (mount, device) => ({ mount, device, physical: true, fsType: 'ext4', volumeId: `uuid:${device}`, free: 100e9 });
  const table = join(folders.root, 'volumes.json');
  writeFileSync(table, JSON.stringify([volume(card, 'disk:card'), volume(master, 'disk:m')]));
  const settings = join(folders.config, 'com.brightfen.quenwick');
  mkdirSync(settings, { recursive: true });
  writeFileSync(join(settings, 'prefs.json'), '{"asked":true}');
  writeFileSync(join(settings, 'credits.json'), JSON.stringify({ creator: 'Ann Lee', copyright: '© {year} {photographer}' }));

  const { page, server, errors, calls } = await openPage(t, { folders, env: { QUENWICK_TEST_VOLUMES: table } });
  await page.setViewportSize({ width: 1280, height: 1100 });

  // The card goes to the master drive through the real offload engine.
  const invoke = (cmd, args) => page.evaluate(([c, a]) => window.quenwick.invoke(c, a), [cmd, args]);
  const dest = join(master, 'Day 1');
  const check = await invoke('offload_check_card', { path: card });
  await invoke('offload_queue_add', {
    items: [{ key: 'a', label: 'A001', start: { source: card, dests: [dest], rollPath: 'Day 1', fingerprint: check.identity.fingerprint, algorithm: 'xxh64', fullVerify: true, minCopies: null, comment: null, cardLabel: 'A001', evidence: null } }],
  });
  await invoke('offload_queue_start', {});
  const ended = await until('the offload to end', async () => {
    const list = await invoke('offload_history', {});
    return list.some((r) => r.status !== 'running') && list;
  });
  assert.deepEqual(ended.map((r) => r.status), ['done']);
  const copy = join(dest, 'A001.MOV');
  const [record] = (await invoke('read_offload_records', { targets: [dest] })).filter((r) => r.path === copy);
  assert.equal(record.algorithm, 'xxh64');

  writeFileSync(join(previews, 'quenwick-keywords.json'), JSON.stringify({
    tags: {
      [copy]: { keywords: ['Masai Mara, Kenya', 'lion'], caption: 'Lion <b>pride</b> & cubs', headline: 'Pride at dusk', rating: 4, approved: true, shots: [{ start: 0.4, end: 1.2, text: 'lion walks' }] },
    },
    previews: {}, brief: '', prompt: '', promptFrom: 'general', transcripts: {},
  }));
  const jobFile = server.write('Pictures/Quenwick/Rift/quenwick-job.json', JSON.stringify({
    version: 1, folders: [dest, shoot], outDir: previews, job: 'Kenya: Rift / 2025', exportFormats: { xmp: true }, step: 0,
  }, null, 1));
  let answer = jobFile;
  page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(answer) : d.accept()));
  await page.getByRole('button', { name: 'Open a saved job…' }).click();
  await page.waitForFunction(() => document.title === 'Kenya: Rift / 2025 · Quenwick');

  // The copy shows its offload record once the job's folders are read.
  await page.getByRole('button', { name: 'Every file', exact: true }).click();
  await page.getByText('✓ offloaded').first().waitFor();

  await page.locator('.q-rail').getByRole('button', { name: /Deliver/ }).click();
  const video = page.getByRole('region', { name: 'Video' });
  // The stills keep their own block below the clips.
  await page.getByRole('heading', { name: 'Stills: open them in your photo app' }).waitFor();
  await video.getByText(/^5 clips\. 0 have place names and 1 has approved keywords\. 3 have no timecode, so they start at 00:00:00:00 in the exports\.$/).waitFor();
  const exportButton = video.getByRole('button', { name: 'Export 5 clips' });
  // The job file names no exports folder: the button waits for one.
  await video.getByText('Choose a folder for the exports first (Change… above).').waitFor();
  assert.equal(await exportButton.isDisabled(), true);
  const choose = async (folder) => {
    answer = folder;
    await video.getByRole('button', { name: 'Change…' }).click();
    await video.getByText(folder, { exact: true }).waitFor();
  };

  // A folder that can't be made (its parent is a file): the back end's refusal stops the run, nothing is done.
  await choose(join(jobFile, 'exports'));
  await exportButton.click();
  const outcome = video.getByRole('status');
  await outcome.locator('.q-tone-error').waitFor({ timeout: 60_000 });
  assert.equal(await outcome.getByRole('list', { name: 'Written files' }).count(), 0);
  assert.match(await outcome.locator('.q-tone-error').textContent(), /^Couldn't create .*quenwick-job\.json\/exports: /);
  await page.locator('.q-step[data-step="8"] .q-step-text').filter({ hasText: '5 clips to export' }).waitFor();

  await choose(exports);
  assert.equal(await exportButton.isDisabled(), false);
  await saveScreenshot(page, 'exports-step.png');
  await exportButton.click();
  await outcome.getByText('Exported 5 clips.').waitFor({ timeout: 60_000 });
  const p = 'Kenya_Rift_2025_';
  assert.deepEqual(await outcome.getByRole('list', { name: 'Written files' }).locator('li').allTextContents(), [
    // The shoot's clips come first (no camera time, so by path), the 29.97 fps one first of all.
    `${p}shot-log.csv`, `${p}resolve-metadata.csv`, `${p}finalcut.fcpxml`, `${p}avid_29_97fps.ale`, `${p}avid_25fps.ale`, `${p}premiere.xml`,
    '3 XMP sidecar files beside the clips',
  ]);
  await outcome.getByText('No XMP sidecar was written for these clips, because each would share its .xmp file with another file and overwrite what that one holds: C.mov and C.mp4 (C.xmp).').waitFor();
  await saveScreenshot(page, 'exports-done.png');
  assert.deepEqual(readdirSync(exports).sort(), [`${p}avid_25fps.ale`, `${p}avid_29_97fps.ale`, `${p}finalcut.fcpxml`, `${p}premiere.xml`, `${p}resolve-metadata.csv`, `${p}shot-log.csv`]);

  // The shot log: the offload's checksum, time codes only where the clip has one, the keyword's comma kept.
  const log = csvRows(readFileSync(join(exports, `${p}shot-log.csv`), 'utf8'));
  const row = (name) => log.find((r) => r['File Name'] === name);
  assert.deepEqual(log.map((r) => r['File Name']).sort(), ['A001.MOV', 'B 001#.mov', 'C.mov', 'C.mp4', 'SC1_T3.wav']);
  assert.equal(row('A001.MOV')['Offload checksum'], `xxh64 ${record.hash}`);
  assert.deepEqual([row('A001.MOV')['Start TC'], row('A001.MOV')['End TC'], row('A001.MOV').Keywords, row('A001.MOV').Rating], ['01:00:00:00', '01:00:02:00', 'Masai Mara, Kenya; lion', '4']);
  assert.deepEqual([row('B 001#.mov')['Start TC'], row('B 001#.mov')['Frame rate'], row('B 001#.mov')['Offload checksum']], ['01:00:00;00', '29.97', '']);
  assert.deepEqual([row('C.mp4')['Start TC'], row('C.mp4').Duration, row('C.mp4').Creator, row('C.mp4').Copyright], ['', '00:00:01:00', 'Ann Lee', `© ${new Date().getFullYear()} Ann Lee`]);
  assert.equal(row('A001.MOV')['Shot list'], '0:00\u20130:01 lion walks');
  assert.equal(csvRows(readFileSync(join(exports, `${p}resolve-metadata.csv`), 'utf8')).find((r) => r['File Name'] === 'A001.MOV').Keywords, 'Masai Mara Kenya,lion');

  // The timelines: well-formed, the shot as a marker, the name with a space and "#" percent-encoded.
  for (const f of ['finalcut.fcpxml', 'premiere.xml']) execFileSync('xmllint', ['--noout', join(exports, `${p}${f}`)]);
  const fcp = readFileSync(join(exports, `${p}finalcut.fcpxml`), 'utf8');
  assert.match(fcp, /<marker start="90010\/25s" duration="20\/25s" value="lion walks"\/>/);
  assert.match(fcp, /<rating start="90000\/25s" duration="50\/25s" value="favorite"\/>/);
  assert.match(fcp, /<note>Lion &lt;b&gt;pride&lt;\/b&gt; &amp; cubs<\/note>/);
  assert.ok(fcp.includes(`src="file://${dest.split('/').map(encodeURIComponent).join('/')}/A001.MOV"`));
  assert.ok(fcp.includes(`/B%20001%23.mov"`));
  const xmeml = readFileSync(join(exports, `${p}premiere.xml`), 'utf8');
  assert.match(xmeml, /<marker><name>lion walks<\/name><comment><\/comment><in>10<\/in><out>30<\/out><\/marker>/);
  assert.match(xmeml, /<pathurl>file:\/\/localhost\/[^<]*\/B%20001%23\.mov<\/pathurl>/);
  const ale = readFileSync(join(exports, `${p}avid_29_97fps.ale`), 'utf8');
  assert.match(ale, /\r\nFPS\t29\.97\r\n/);
  assert.match(ale, /\r\nB 001#\.mov\tV\t01:00:00;00\t01:00:01;00\t/);

  // The sidecars, read back with ExifTool; the two C clips have none.
  const [a] = JSON.parse(execFileSync('exiftool', ['-j', '-XMP:all', join(dest, 'A001.xmp')], { encoding: 'utf8' }));
  assert.deepEqual([a.Description, a.Subject, a.Rating, a.Headline, a.Creator, a.Rights, a.LogComment], [
    'Lion <b>pride</b> & cubs', ['Masai Mara, Kenya', 'lion'], 4, 'Pride at dusk', 'Ann Lee', `© ${new Date().getFullYear()} Ann Lee`, 'Masai Mara, Kenya, lion',
  ]);
  assert.ok(existsSync(join(shoot, 'SC1_T3.xmp')) && existsSync(join(shoot, 'B 001#.xmp')));
  assert.equal(existsSync(join(shoot, 'C.xmp')), false);

  // The step is done, and the first written file is shown in the file manager.
  await page.locator('.q-step[data-step="8"] .q-step-text').filter({ hasText: 'Exported' }).waitFor();
  const mark = calls.count();
  await outcome.getByRole('button', { name: 'Show in file manager' }).click();
  await calls.answered('reveal_in_finder', mark);
  assert.deepEqual(errors, []);
});
