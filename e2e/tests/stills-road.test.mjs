// A job's stills from folder to files against the real back end and ExifTool: JPEGs on a GPX
// track, one pinned, one placed by a phone's own positions, all inside a named place with a place
// group for one. The rail and the overview say what waits; "Save everything that's ready" and
// the fast track write it; ExifTool reads back every tag (GPS, place names, the place as a
// keyword, the caption's dateline); Find then finds the stills by place, by keyword and by name.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { openPage, pageSettled, savedJson, saveScreenshot, tempFolders, until } from '../harness.mjs';

function jpeg(path, { make = 'Canon', model = 'Canon EOS R5', serial = '0123456', when, gps = null }) {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=gray:s=32x24', '-frames:v', '1', path]);
  const args = ['-q', '-overwrite_original', `-Make=${make}`, `-Model=${model}`, `-DateTimeOriginal=${when}`, '-OffsetTimeOriginal=+02:00'];
  if (serial) args.push(`-SerialNumber=${serial}`);
  if (gps) args.push(`-GPSLatitude=${-gps[0]}`, '-GPSLatitudeRef=S', `-GPSLongitude=${gps[1]}`, '-GPSLongitudeRef=E');
  execFileSync('exiftool', [...args, path]);
}

function tags(path) {
  const [o] = JSON.parse(
    execFileSync('exiftool', ['-j', '-n', '-GPSLatitude', '-GPSLongitude', '-XMP-iptcCore:Location', '-XMP-photoshop:City', '-XMP-photoshop:Country',
      '-XMP-iptcCore:CountryCode', '-XMP-dc:Subject', '-XMP-dc:Description', path], { encoding: 'utf8' }),
  );
  const list = (v) => (v === undefined ? [] : Array.isArray(v) ? v.map(String) : [String(v)]);
  return { lat: o.GPSLatitude, lon: o.GPSLongitude, location: o.Location, city: o.City, country: o.Country, code: o.CountryCode, subject: list(o.Subject), caption: o.Description };
}

const near = (got, want) => Math.abs(got - want) < 1e-4;

test("a job's stills from folder to files: the rail and overview, Save everything, the fast track, the tags and Find agree", async (t) => {
  const folders = tempFolders('road');
  const shoot = join(folders.home, 'shoot', 'Day 1');
  mkdirSync(shoot, { recursive: true });
  const onTrack = join(shoot, 'IMG_0050.JPG'); // 08:05 UTC, on the GPX track
  const pinned = join(shoot, 'IMG_0051.JPG'); // pinned at the hide, in a place group
  const byPhone = join(shoot, 'IMG_0052.JPG'); // 12:01 UTC, after the track, between two phone photos
  jpeg(onTrack, { when: '2024:05:01 10:05:00' });
  jpeg(pinned, { when: '2024:05:01 10:30:00' });
  jpeg(byPhone, { when: '2024:05:01 14:01:00' });
  jpeg(join(shoot, 'PHONE1.JPG'), { make: 'Apple', model: 'iPhone 15', serial: '', when: '2024:05:01 13:50:00', gps: [24.6, 31.55] });
  jpeg(join(shoot, 'PHONE2.JPG'), { make: 'Apple', model: 'iPhone 15', serial: '', when: '2024:05:01 14:10:00', gps: [24.62, 31.57] });

  const track = join(folders.home, 'tracks', 'sabi-day1.gpx');
  mkdirSync(join(folders.home, 'tracks'), { recursive: true });
  const pt = (lat, lon, time) => `<trkpt lat="${lat}" lon="${lon}"><time>${time}</time></trkpt>`;
  writeFileSync(track, `<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
${pt(-24.5, 31.5, '2024-05-01T08:00:00Z')}
${pt(-24.52, 31.52, '2024-05-01T08:10:00Z')}
${pt(-24.54, 31.54, '2024-05-01T08:20:00Z')}
</trkseg></trk></gpx>
`);

  const { page, server, errors, calls } = await openPage(t, { folders });
  await page.setViewportSize({ width: 1280, height: 900 });
  const previews = join(folders.home, 'Pictures', 'Quenwick', 'Sabi Sand', 'previews');
  mkdirSync(previews, { recursive: true });
  writeFileSync(join(previews, 'quenwick-keywords.json'), JSON.stringify({
    tags: {
      [onTrack]: { keywords: ['elephant', 'waterhole'], caption: 'Breeding herd at the waterhole', headline: '', rating: 4, approved: true, written: false, error: '' },
      [pinned]: { keywords: ['dam', 'hide'], caption: '', headline: '', rating: 0, approved: false, written: false, error: '' },
    },
    previews: {}, brief: '', prompt: '', promptFrom: 'general', transcripts: {},
  }, null, 2));
  const jobFile = server.write('Pictures/Quenwick/Sabi Sand/quenwick-job.json', JSON.stringify({
    version: 1,
    folders: [shoot],
    tracks: [{ path: track, kind: 'gpx' }],
    pins: [{ id: 'p1', name: 'Dam hide', lat: -24.61, lon: 31.61, paths: [pinned] }],
    outDir: previews,
    job: 'Sabi Sand, May',
    placeGroups: { g1: { country: 'South Africa', countryCode: 'ZA', state: 'Mpumalanga', city: 'Hazyview', location: '' } },
    photoPlace: { [pinned]: 'g1' },
    namedPlaces: [{ id: 'n1', name: 'Sabi Sand', polygon: [[-25, 31], [-25, 32], [-24, 32], [-24, 31]] }],
    captionDateline: true,
    step: 0,
  }, null, 1));
  const asked = [];
  page.on('dialog', (d) => {
    asked.push(d.message());
    void (d.type() === 'prompt' ? d.accept(jobFile) : d.accept());
  });
  await page.getByRole('button', { name: 'Open a saved job…' }).click();
  await page.waitForFunction(() => document.title === 'Sabi Sand, May · Quenwick');

  // What the rail says: every file placed (one on the track, one at its pin, one by the phone's positions), three to save.
  const state = (n) => page.locator(`.q-rail .q-step[data-step="${n}"] .q-step-text`);
  await state(3).getByText('3 ready to save', { exact: true }).waitFor();
  await state(0).getByText('5 files · track added', { exact: true }).waitFor();
  await state(1).getByText('All set', { exact: true }).waitFor();
  await state(2).getByText('Every file placed', { exact: true }).waitFor();
  await state(4).getByText('5 with places, not written', { exact: true }).waitFor();
  await state(7).getByText('1 to save', { exact: true }).waitFor();
  // The phones' positions are remembered in the job, as the cameras recorded them.
  const saved = await savedJson(jobFile, (j) => Array.isArray(j.nativeGps) && j.nativeGps.length === 2);
  assert.deepEqual(saved.nativeGps.map(([p]) => p).sort(), [join(shoot, 'PHONE1.JPG'), join(shoot, 'PHONE2.JPG')]);

  // And the overview: what comes next, and what the Location card counts.
  await page.locator('.q-rail').getByRole('button', { name: 'Job overview' }).click();
  const next = page.getByRole('region', { name: 'Next up' });
  await next.getByRole('heading', { name: 'Step 4 · Save positions' }).waitFor();
  await next.getByText('3 ready to save').waitFor();
  const location = page.locator('.q-part').filter({ has: page.getByRole('heading', { name: 'Location' }) });
  await location.getByText('2 files with GPS in the file (40%)').waitFor();
  await location.getByText('3 positions placed, not saved').waitFor();
  await location.getByRole('button', { name: 'Save 3 positions' }).waitFor();
  await page.locator('.q-part').filter({ has: page.getByRole('heading', { name: 'Deliver' }) }).getByText('Stills: nothing saved into the files yet').waitFor();
  await saveScreenshot(page, 'stills-road-overview-before.png');

  // "Save everything that's ready": positions, then credits and places, then keywords and captions.
  await page.getByRole('button', { name: "Save everything that's ready" }).click();
  await page.getByRole('status').getByText('Saved. Check Every file for anything that failed.').waitFor({ timeout: 60000 });
  assert.ok(
    asked.includes(
      "Save everything\n\nSave positions for 3 files, credits and places for 5 files, keywords and captions for 1 file into the files now? An untouched copy of each file is kept the first time it's changed.",
    ),
    asked.join('\n---\n'),
  );

  const a = tags(onTrack);
  assert.ok(near(a.lat, -24.51) && near(a.lon, 31.51), `IMG_0050 at ${a.lat}, ${a.lon}`);
  assert.deepEqual([a.location, a.country], ['Sabi Sand', undefined]);
  assert.deepEqual([...a.subject].sort(), ['Sabi Sand', 'elephant', 'waterhole']);
  assert.equal(a.caption, 'Sabi Sand, 1 May 2024. Breeding herd at the waterhole');
  const b = tags(pinned);
  assert.deepEqual(b, { lat: -24.61, lon: 31.61, location: 'Sabi Sand', city: 'Hazyview', country: 'South Africa', code: 'ZA', subject: ['Sabi Sand'], caption: undefined });
  const c = tags(byPhone);
  assert.ok(near(c.lat, -24.611) && near(c.lon, 31.561), `IMG_0052 at ${c.lat}, ${c.lon}`);
  assert.deepEqual([c.location, c.subject], ['Sabi Sand', ['Sabi Sand']]);

  // The rail and the overview now agree with the files.
  await state(3).getByText('All have GPS', { exact: true }).waitFor();
  await state(4).getByText('Written · 5 with places', { exact: true }).waitFor();
  await state(7).getByText('1 saved', { exact: true }).waitFor();
  await page.locator('.q-part').filter({ has: page.getByRole('heading', { name: 'Deliver' }) }).getByText('Stills: metadata is in the files; import into Capture One').waitFor();
  assert.equal(await page.getByRole('button', { name: "Save everything that's ready" }).count(), 0);
  await saveScreenshot(page, 'stills-road-overview-saved.png');

  // The fast track offers only the stages this build has, finds the previews made in the background and no
  // position left, and saves credits and places again. This job's keywords are its own, so its
  // run leaves the AI keywords out.
  const fast = page.getByRole('region', { name: 'Fast track' });
  assert.equal(await fast.getByLabel('Look up place names').count(), 0, 'Look up place names is offered');
  await fast.getByLabel('Also approve and save the keywords without reviewing them').waitFor();
  await fast.getByLabel('AI keywords and captions').uncheck();
  await fast.getByText('Previews folder set').waitFor();
  assert.equal(await fast.getByLabel('Make previews').isChecked(), true);
  assert.equal(await fast.getByLabel('Save positions').isChecked(), true);
  assert.equal(await fast.getByLabel('Save credits and places').isChecked(), true);
  const mark = calls.count();
  await fast.getByRole('button', { name: 'Fast track this job' }).click();
  await page.getByRole('status').getByText('Fast track finished. Check Every file and the activity log.').waitFor({ timeout: 60000 });
  await page.getByRole('button', { name: 'Activity log' }).click();
  await page
    .getByRole('region', { name: 'Activity log' })
    .getByText('Fast track finished. Previews were already made. No positions to save (no track or pins cover the stills, or they already have GPS). Credits and places saved into 5 stills.')
    .waitFor();
  await page.getByRole('button', { name: 'Hide log' }).click();
  // Twice written, the place is a keyword once.
  assert.deepEqual([...tags(onTrack).subject].sort(), ['Sabi Sand', 'elephant', 'waterhole']);

  // Find, once the job has gone to the library after its last change: by place, by keyword (a hit without
  // a caption shows its keywords), and by the file's name as it is shown.
  await calls.answered('library_index_job', mark);
  await page.keyboard.press('Control+Shift+F');
  const find = page.getByRole('dialog', { name: 'Find in all jobs' });
  await find.getByText('Library: 1 job, 5 files').waitFor();
  const group = find.getByRole('region', { name: 'Sabi Sand, May' });
  const names = () => group.locator('.q-find-hit strong').allInnerTexts();
  await find.getByLabel('Place').fill('Sabi');
  await group.getByText('Sabi Sand, May · 5 files').waitFor();
  await find.getByLabel('Place').fill('');
  const found = (what, list) => until(`"${what}" to find ${list.join(', ')}`, async () => JSON.stringify(await names()) === JSON.stringify(list));
  await find.getByRole('searchbox', { name: 'Search' }).fill('elephant');
  await found('elephant', ['IMG_0050.JPG']);
  await group.getByText('Breeding herd at the waterhole').waitFor();
  await find.getByRole('searchbox', { name: 'Search' }).fill('dam');
  await found('dam', ['IMG_0051.JPG']);
  const hide = group.locator('.q-find-hit').filter({ hasText: 'IMG_0051.JPG' });
  await hide.getByText('dam, hide', { exact: true }).waitFor();
  await hide.getByText('2024-05-01 · Dam hide · Canon EOS R5 (body 0123456)').waitFor();
  await saveScreenshot(page, 'stills-road-find.png');
  for (const typed of ['IMG_0052', 'IMG_0052.JPG']) {
    await find.getByRole('searchbox', { name: 'Search' }).fill(typed);
    await found(typed, ['IMG_0052.JPG']);
  }
  await pageSettled(page);
  assert.deepEqual(errors, []);
});
