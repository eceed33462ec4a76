// On-set and sound logs and the delivery documents against the real back end: a job of ffmpeg
// clips and a sound recording takes a slate app's CSV (its columns chosen by hand, the mapping
// saved), a sound report's ALE (a preset chosen by itself) and a companion day track's takes;
// the export writes their details into the shot log, the release register and a manifest beside
// the media of each folder; the lists section writes the location list, the Shutterstock CSV and
// the manifests again, and the clip list shows the details. Every file is read back from disk.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { openPage, saveScreenshot, tempFolders, until } from '../harness.mjs';
import { csvRows } from './csv-rows.mjs';

const ffmpeg = (...args) => execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...args]);
const clip = (path) => ffmpeg('-f', 'lavfi', '-i', 'testsrc=s=64x48:r=25:d=1', '-c:v', 'mpeg4', '-timecode', '10:00:00:00', path);

test('slate and sound logs and companion takes reach the clips, the exports and the delivery lists', async (t) => {
  const folders = tempFolders('logs');
  const day = join(folders.home, 'shoot', 'Day 1');
  const sound = join(folders.home, 'shoot', 'Sound');
  const logs = join(folders.home, 'logs');
  const field = join(folders.home, 'Field', 'Days');
  const previews = join(folders.home, 'previews');
  const exports = join(folders.home, 'exports');
  for (const d of [day, sound, logs, field, previews]) mkdirSync(d, { recursive: true });
  const a = join(day, 'A001C003_230101_R1AB.MOV');
  const b = join(day, 'A001C004.MOV');
  const s = join(sound, 'S001.WAV');
  clip(a);
  clip(b);
  ffmpeg('-f', 'lavfi', '-i', 'sine=d=1', '-ac', '2', s);

  // A slate app's CSV whose columns no preset knows, and a sound report's ALE that one does.
  const slate = join(logs, 'slate.csv');
  writeFileSync(slate, '\uFEFFClip Name,Scene,Shot,Take,Circle,Notes\r\nA001C003_230101_R1AB.mov,12,a,3,✓,"Wide, then push in"\r\nZ999.mov,1,,1,,<b>no such clip</b>\r\n');
  const ale = join(logs, 'sound.ale');
  writeFileSync(ale, ['Heading', 'FIELD_DELIM\tTABS', 'FPS\t25', '', 'Column', 'Name\tScene\tTake\tCircled\tComments', '', 'Data', 'S001.WAV\t12\t4\tY\tboom and lav', ''].join('\r\n'));
  // The companion app's day track, with a camera take on the second clip.
  const gpx = join(field, '2025-03-01.gpx');
  writeFileSync(gpx,
    '<?xml version="1.0"?><gpx xmlns="http://www.topografix.com/GPX/1/1" xmlns:q="urn:quenwick-field" version="1.1">' +
      '<trk><trkseg><trkpt lat="-0.76" lon="36.36"><time>2025-03-01T09:00:00Z</time></trkpt><trkpt lat="-0.77" lon="36.37"><time>2025-03-01T10:00:00Z</time></trkpt></trkseg></trk>' +
      '<wpt lat="-0.76" lon="36.36"><time>2025-03-01T09:30:00Z</time><type>quenwick-log:take-camera</type><extensions><q:take><q:id>k1</q:id><q:clip>A001C004</q:clip>' +
      '<q:scene>7</q:scene><q:take>2</q:take><q:circled>true</q:circled><q:camera>FX6</q:camera><q:note>wind</q:note></q:take></extensions></wpt></gpx>');

  const settings = join(folders.config, 'com.brightfen.quenwick');
  mkdirSync(settings, { recursive: true });
  writeFileSync(join(settings, 'prefs.json'), '{"asked":true}');
  writeFileSync(join(settings, 'credits.json'), JSON.stringify({ creator: 'Ann Lee', copyright: '© {year} {photographer}' }));
  writeFileSync(join(previews, 'quenwick-keywords.json'), JSON.stringify({
    tags: { [a]: { keywords: ['lion', 'dusk'], caption: 'Lion at dusk', headline: '', rating: 0, approved: true } },
    previews: {}, brief: '', prompt: '', promptFrom: 'general', transcripts: {},
  }));
  const jobFile = join(folders.home, 'Pictures', 'Quenwick', 'Rift', 'quenwick-job.json');
  mkdirSync(join(jobFile, '..'), { recursive: true });
  writeFileSync(jobFile, JSON.stringify({
    version: 1, folders: [day, sound], outDir: previews, job: 'Rift Valley', step: 0,
    exportFormats: { shotLog: true, resolve: false, fcp: false, avid: false, premiere: false, xmp: false, manifest: true },
    placeGroups: { g: { country: 'Kenya', countryCode: 'KE', state: 'Nakuru', city: 'Naivasha', location: 'Crescent Island' } },
    photoPlace: { [a]: 'g' },
    fieldReleases: [{ id: 'r1', ref: 'R-1', kind: 'onCamera', t: Date.parse('2025-03-01T09:40:00Z'), name: 'Ann Lee', clip: 'A001C004', signed: true, lat: null, lon: null }],
  }, null, 1));

  const { page, errors, calls } = await openPage(t, { folders });
  await page.setViewportSize({ width: 1280, height: 1400 });
  const asked = [];
  let answer = jobFile;
  page.on('dialog', (d) => {
    asked.push(d.message());
    void (d.type() === 'prompt' ? d.accept(answer) : d.accept());
  });
  await page.getByRole('button', { name: 'Open a saved job…' }).click();
  await page.waitForFunction(() => document.title === 'Rift Valley · Quenwick');

  // The day track: its take goes onto the clip it names.
  await page.locator('.q-rail').getByRole('button', { name: /Files & track/ }).click();
  const filesStep = page.locator('.q-files-step');
  await filesStep.getByText('0 photos, 3 clips', { exact: false }).waitFor();
  answer = JSON.stringify([gpx]);
  await filesStep.getByRole('button', { name: 'Add GPX tracks…' }).click();
  await filesStep.getByRole('cell', { name: '2025-03-01.gpx · GPX' }).waitFor();

  await page.locator('.q-rail').getByRole('button', { name: /Deliver/ }).click();
  const section = page.getByRole('region', { name: 'On-set and sound logs' });
  await section.getByText('MovieSlate, QTake, ZoeLog or a sound report, exported as CSV or ALE · 1 clips have log details').waitFor();

  // The slate app's CSV: no mapping fits, so its columns are chosen by hand.
  answer = slate;
  await section.getByRole('button', { name: 'Import a log…' }).click();
  await section.getByText('slate.csv: 2 rows, columns Clip Name, Scene, Shot, Take, Circle, Notes.').waitFor();
  assert.equal(asked.at(-1), 'Choose a log export (CSV or ALE)');
  await section.getByLabel('Clip name column').selectOption('Clip Name');
  for (const [label, column] of [['Scene', 'Scene'], ['Shot', 'Shot'], ['Take', 'Take'], ['Circled', 'Circle'], ['Comments', 'Notes']]) {
    await section.getByLabel(label, { exact: true }).selectOption(column);
  }
  await section.getByRole('button', { name: 'Apply to the clips' }).click();
  await section.getByText('slate.csv: 1 clip matched, 1 rows not matched.').waitFor();
  await section.getByText("1 rows didn't match a clip in this job.").waitFor();
  // The cell's markup is shown as text.
  await section.getByText('Row 2: Z999.mov\t1\t\t1\t\t<b>no such clip</b>').waitFor();
  await section.getByRole('textbox', { name: 'Mapping name' }).fill('MovieSlate');
  await section.getByRole('button', { name: 'Save mapping' }).click();
  const saved = await until('the saved mappings', () => {
    try {
      return JSON.parse(readFileSync(join(settings, 'log-mappings.json'), 'utf8'));
    } catch {
      return undefined;
    }
  });
  assert.deepEqual(saved, [{ name: 'MovieSlate', match: 'clip', clipColumn: 'Clip Name', fields: { scene: 'Scene', shot: 'Shot', take: 'Take', circled: 'Circle', comments: 'Notes' } }]);
  await saveScreenshot(page, 'logs-import.png');

  // The sound report's ALE: the companion app's ALE preset fits it.
  answer = ale;
  await section.getByRole('button', { name: 'Import a log…' }).click();
  await section.getByText('sound.ale: 1 rows, columns Name, Scene, Take, Circled, Comments.').waitFor();
  assert.equal(await section.getByLabel('Clip name column').inputValue(), 'Name');
  await section.getByRole('button', { name: 'Apply to the clips' }).click();
  await section.getByText('sound.ale: 1 clip matched.').waitFor();
  await section.getByText(/· 3 clips have log details$/).waitFor();

  // The export: the details in the shot log, the register and a manifest beside each folder.
  const video = page.getByRole('region', { name: 'Video' });
  answer = exports;
  await video.getByRole('button', { name: 'Change…' }).click();
  await video.getByText(exports, { exact: true }).waitFor();
  await video.getByRole('button', { name: 'Export 3 clips' }).click();
  const outcome = video.getByRole('status').filter({ hasText: 'Exported 3 clips.' });
  await outcome.waitFor({ timeout: 60_000 });
  assert.deepEqual(await outcome.getByRole('list', { name: 'Written files' }).locator('li').allTextContents(), [
    'Rift_Valley_shot-log.csv',
    'Rift_Valley_releases.csv',
    '2 quenwick-manifest.json files beside the media (stills and clips)',
  ]);
  const log = csvRows(readFileSync(join(exports, 'Rift_Valley_shot-log.csv'), 'utf8'));
  const row = (name) => log.find((r) => r['File Name'] === name);
  assert.deepEqual(['Scene', 'Take', 'Rating', 'Field notes'].map((c) => row('A001C003_230101_R1AB.MOV')[c]), ['12A', '3', '4', 'Wide, then push in']);
  assert.deepEqual(['Scene', 'Take', 'Rating', 'Field notes'].map((c) => row('A001C004.MOV')[c]), ['7', '2', '4', 'Camera FX6 · wind']);
  assert.deepEqual(['Scene', 'Take', 'Rating', 'Field notes'].map((c) => row('S001.WAV')[c]), ['12', '4', '4', 'boom and lav']);
  const register = csvRows(readFileSync(join(exports, 'Rift_Valley_releases.csv'), 'utf8'));
  assert.deepEqual(register.map((r) => [r.Ref, r.Kind, r.Name, r['Signed at'], r['Files covered'], r['File names']]), [
    ['R-1', 'Consent on camera', 'Ann Lee', '2025-03-01 09:40:00 UTC', '1', 'A001C004.MOV'],
  ]);
  const manifest = (folder) => JSON.parse(readFileSync(join(folder, 'quenwick-manifest.json'), 'utf8'));
  const dayManifest = manifest(day);
  assert.deepEqual([dayManifest.quenwick.version, dayManifest.folder, dayManifest.job], ['1', day, { name: 'Rift Valley', creator: 'Ann Lee', copyright: `© ${new Date().getFullYear()} Ann Lee` }]);
  assert.match(dayManifest.quenwick.app, /^\d+\.\d+/);
  assert.deepEqual(dayManifest.releases, [{ ref: 'R-1', kind: 'onCamera', name: 'Ann Lee', clip: 'A001C004', signed: true, signedAt: '2025-03-01T09:40:00.000Z' }]);
  const lion = dayManifest.files.find((f) => f.fileName === 'A001C003_230101_R1AB.MOV');
  assert.deepEqual([lion.kind, lion.keywords, lion.description, lion.rating, lion.notes, lion.location, lion.country, lion.sensitive], [
    'clip', ['lion', 'dusk'], 'Lion at dusk', 4, 'Wide, then push in', 'Crescent Island', 'Kenya', false,
  ]);
  assert.deepEqual(dayManifest.files.find((f) => f.fileName === 'A001C004.MOV').modelRelease, { status: 'MR-UMR', ids: ['R-1'] });
  assert.deepEqual(manifest(sound).files.map((f) => [f.fileName, f.kind]), [['S001.WAV', 'sound']]);
  await saveScreenshot(page, 'logs-exported.png');

  // The lists section: each list written beside the exports and shown in the file manager.
  const lists = page.getByRole('region', { name: 'Lists for producers and stock' });
  await lists.getByText('1 approved files with captions and keywords.').waitFor();
  await lists.getByRole('textbox', { name: 'Categories' }).fill('Animals/Wildlife');
  await lists.getByRole('checkbox', { name: 'Editorial use only' }).check();
  for (const [button, file] of [['Location list (CSV)', 'locations.csv'], ['Shutterstock metadata (CSV)', 'shutterstock.csv']]) {
    const mark = calls.count();
    await lists.getByRole('button', { name: button }).click();
    await lists.getByText(`Saved ${join(exports, `Rift Valley ${file}`)}`).waitFor();
    await calls.answered('reveal_in_finder', mark);
  }
  const places = readFileSync(join(exports, 'Rift Valley locations.csv'), 'utf8');
  assert.equal(places.charCodeAt(0), 0xfeff);
  assert.deepEqual(csvRows(places).map((r) => [r.Place, r.Region, r.Country, r.Clips, r.Stills]), [
    ['(no place name)', '', '', '2', '0'],
    ['Crescent Island', 'Nakuru', 'Kenya', '1', '0'],
  ]);
  const stock = readFileSync(join(exports, 'Rift Valley shutterstock.csv'), 'utf8');
  assert.notEqual(stock.charCodeAt(0), 0xfeff);
  assert.deepEqual(csvRows(stock), [
    { Filename: 'A001C003_230101_R1AB.MOV', Description: 'Lion at dusk', Keywords: 'lion,dusk', Categories: 'Animals/Wildlife', Illustration: 'No', 'Mature Content': 'No', Editorial: 'Yes' },
  ]);
  writeFileSync(join(sound, 'quenwick-manifest.json'), '{}');
  await lists.getByRole('button', { name: 'Library manifest (JSON)' }).click();
  await lists.getByText('Wrote 2 quenwick-manifest.json files beside the media.').waitFor();
  assert.deepEqual(manifest(sound).files.map((f) => f.fileName), ['S001.WAV']);
  await lists.scrollIntoViewIfNeeded();
  await saveScreenshot(page, 'logs-lists.png');

  // The clip list shows the logs' scene, take and circled take.
  await page.getByRole('button', { name: 'Every file', exact: true }).click();
  const card = page.getByRole('list', { name: 'Clip' }).filter({ hasText: 'Scene 12A' });
  assert.deepEqual(await card.locator('li').filter({ hasText: /^(Scene|Take|◯)/ }).allTextContents(), ['Scene 12A', 'Take 3', '◯ Circled']);
  assert.deepEqual(errors, []);
});
