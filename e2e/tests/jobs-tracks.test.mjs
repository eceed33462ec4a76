// Tracks and Quenwick Field days on the files step: a device's GPX track is added, the field
// folder chosen with set_field_folder offers the days that match the job's photos, and a day
// track's waypoints fill the shot log, releases, takes and named places of the job file. A
// track that can't be read when the job opens again stays in the job file. A folder on a
// camera card gets the camera-card question.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { isDeepStrictEqual } from 'node:util';
import { openPage, pageSettled, saveScreenshot, tempFolders, until } from '../harness.mjs';
import { savedJob } from './job-files.mjs';

function jpeg(path, when) {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=gray:s=32x24', '-frames:v', '1', path]);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=Canon', '-Model=Canon EOS R5', `-DateTimeOriginal=${when}`, path]);
}

function shootFolder(root, name) {
  const dir = join(root, name);
  mkdirSync(dir, { recursive: true });
  jpeg(join(dir, 'IMG_0001.JPG'), '2024:05:01 09:30:00');
  jpeg(join(dir, 'IMG_0002.JPG'), '2024:05:01 09:40:00');
  return dir;
}

const trkpts = (pts) => `<trk><trkseg>${pts.map(([lat, lon, t]) => `<trkpt lat="${lat}" lon="${lon}"><time>${t}</time></trkpt>`).join('')}</trkseg></trk>`;
const gpx = (body) => `<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1" xmlns:qf="urn:quenwick:field">${body}</gpx>\n`;
const wpt = (lat, lon, inner) => `<wpt lat="${lat}" lon="${lon}">${inner}</wpt>`;

// A companion-app day: its track, a good take and an "I'm with" note, a release, a camera take,
// "Camp" twice in two cases, a generic "WPT 12" and a reference photo with one unsafe link.
function fieldDay(day) {
  return gpx(
    trkpts([[-24.50, 31.50, `${day}T07:00:00Z`], [-24.51, 31.51, `${day}T07:30:00Z`], [-24.52, 31.52, `${day}T08:00:00Z`]]) +
      wpt(-24.5, 31.5, `<time>${day}T07:10:00Z</time><name>good</name><type>quenwick-log:good</type>`) +
      wpt(-24.5, 31.5, `<time>${day}T07:15:00Z</time><name>with: Lerato</name><type>quenwick-log:note</type>`) +
      wpt(-24.5, 31.5, `<time>${day}T07:20:00Z</time><name>Ranger</name><type>quenwick-log:release-person</type><extensions><qf:id>${day}-r1</qf:id><qf:signed>true</qf:signed></extensions>`) +
      wpt(-24.5, 31.5, `<time>${day}T07:25:00Z</time><type>quenwick-log:take-camera</type><extensions><qf:take><qf:id>${day}-t1</qf:id><qf:clip>A001C002</qf:clip><qf:circled>true</qf:circled></qf:take></extensions>`) +
      wpt(-24.60, 31.60, '<name>Camp</name>') +
      wpt(-24.601, 31.60, '<name>camp</name>') +
      wpt(-24.70, 31.70, '<name>WPT 12</name>') +
      wpt(-24.80, 31.80, '<name>River view</name><link href="IMG_0101.jpg"/><link href="../../etc/passwd.jpg"/>'),
  );
}

// Answers the browser shell's choosers (prompts) with the paths `answer()` gives, and its questions as `yes()` says.
function answerDialogs(page, answer, yes = () => true) {
  const asked = [];
  page.on('dialog', (d) => {
    asked.push(d.message());
    if (d.type() === 'prompt') {
      const p = answer();
      void d.accept(Array.isArray(p) ? JSON.stringify(p) : p);
    } else void (yes(d.message()) ? d.accept() : d.dismiss());
  });
  return asked;
}

test('a GPX track and the matching Quenwick Field days fill the job; an unreadable track stays in the job file', async (t) => {
  const folders = tempFolders('jobs-tracks');
  const dir = shootFolder(join(folders.home, 'shoot'), 'Kruger');
  const field = join(folders.home, 'Field');
  mkdirSync(join(field, 'Days'), { recursive: true });
  // 1 May is the job's day, 2 May the day after; 28 April is too early to be offered.
  for (const day of ['2024-05-01', '2024-05-02', '2024-04-28']) writeFileSync(join(field, 'Days', `${day}.gpx`), fieldDay(day));
  const tracks = join(folders.home, 'tracks');
  mkdirSync(tracks, { recursive: true });
  const handheld = join(tracks, 'handheld.gpx');
  writeFileSync(handheld, gpx(trkpts([[-24.4, 31.4, '2024-05-01T09:00:00Z'], [-24.41, 31.41, '2024-05-01T10:00:00Z']])));
  const zero = join(tracks, 'zero.gpx');
  writeFileSync(zero, gpx(trkpts([[0, 0, '2024-05-01T09:00:00Z'], [0, 0, '2024-05-01T09:10:00Z']])));

  const { page, errors } = await openPage(t, { folders });
  await page.setViewportSize({ width: 1280, height: 900 });
  let answer = [dir];
  answerDialogs(page, () => answer);
  await page.getByRole('button', { name: 'Add folders of photos and clips…' }).click();
  await page.waitForFunction(() => document.title === 'Kruger · Quenwick');
  const workDir = await page.evaluate(() => window.quenwick.invoke('default_work_dir', { job: 'Kruger' }));
  const jobFile = `${workDir}/quenwick-job.json`;

  await page.locator('.q-rail').getByRole('button', { name: /Files & track/ }).click();
  const step = page.locator('.q-files-step');
  await step.getByText('2 photos, 0 clips from 1 camera').waitFor();
  // Location is on and there is no track yet: the next button waits, the link carries on.
  const foot = page.locator('.q-step-foot');
  assert.equal(await foot.getByRole('button', { name: 'Camera clocks', exact: true }).isDisabled(), true);
  await foot.getByText('Add a track to line up the camera clocks, or use the options above.').waitFor();
  await foot.getByRole('button', { name: 'Carry on without a track' }).waitFor();

  answer = [handheld, zero, handheld];
  await step.getByRole('button', { name: 'Add GPX tracks…' }).click();
  await step.getByRole('cell', { name: 'handheld.gpx · GPX' }).waitFor();
  await page.getByRole('button', { name: 'Activity log' }).click();
  await page.getByRole('region', { name: 'Activity log' }).getByText('zero.gpx has no timed track points, so it was skipped.').waitFor();
  await page.getByRole('button', { name: 'Hide log' }).click();
  assert.equal(await foot.getByRole('button', { name: 'Camera clocks', exact: true }).isDisabled(), false);
  assert.equal(await foot.getByRole('button', { name: 'Carry on without a track' }).count(), 0);

  // The field folder chosen: the days next to the job's are offered.
  answer = field;
  await step.getByRole('button', { name: 'Choose folder…' }).click();
  await step.getByText(`Quenwick Field: days are read from ${field}.`).waitFor();
  const offer = step.getByRole('region', { name: 'Quenwick Field days' });
  await offer.getByText('Quenwick Field recorded 2 days that match this job').waitFor();
  await offer.getByText('1 May, 2 May').waitFor();
  await step.getByRole('button', { name: 'Choose another folder…' }).waitFor();
  await saveScreenshot(page, 'jobs-step0-tracks-and-field-days.png');

  await offer.getByRole('button', { name: 'Use them' }).click();
  await page.getByText('Added 2 Quenwick Field days. Named places are in Credits & places.').first().waitFor();
  await offer.waitFor({ state: 'detached' });
  const day1 = join(field, 'Days', '2024-05-01.gpx');
  const day2 = join(field, 'Days', '2024-05-02.gpx');
  // What the two days bring, as the job file keeps it: the tracks, the field logs, releases,
  // takes and kit notes, and the named places ("Camp" and "camp" are one place; "WPT 12" is
  // none; the reference photo names a place too). The job is saved as each part arrives; the
  // wait is for all of them.
  const brought = (j) => ({
    tracks: j.tracks,
    fieldLogs: j.fieldLogs?.map((l) => [new Date(l.t).toISOString(), l.kind, l.text]),
    fieldReleases: j.fieldReleases?.map((r) => [r.id, r.ref, r.kind, r.name, r.signed]),
    fieldTakes: j.fieldTakes?.map((k) => [k.dept, k.name, k.circled]),
    kitNotes: j.kitNotes?.[day1],
    namedPlaces: j.namedPlaces?.map((p) => p.name),
  });
  const expected = {
    tracks: [
      { path: handheld, kind: 'gpx' },
      { path: day1, kind: 'gpx' },
      { path: day2, kind: 'gpx' },
    ],
    fieldLogs: [
      ['2024-05-01T07:10:00.000Z', 'good', ''],
      ['2024-05-01T07:15:00.000Z', 'note', 'with: Lerato'],
      ['2024-05-02T07:10:00.000Z', 'good', ''],
      ['2024-05-02T07:15:00.000Z', 'note', 'with: Lerato'],
    ],
    fieldReleases: [
      ['2024-05-01-r1', 'R-20240501', 'person', 'Ranger', true],
      ['2024-05-02-r1', 'R-20240502', 'person', 'Ranger', true],
    ],
    fieldTakes: [['camera', 'A001C002', true], ['camera', 'A001C002', true]],
    kitNotes: [{ t: Date.parse('2024-05-01T07:15:00Z') / 1000, kind: 'with', who: 'Lerato' }],
    namedPlaces: ['Camp', 'River view'],
  };
  const saved = await savedJob(jobFile, (j) => isDeepStrictEqual(brought(j), expected));
  assert.deepEqual(brought(saved), expected);
  assert.ok(saved.namedPlaces[0].radiusM >= 300);
  await saveScreenshot(page, 'jobs-step0-tracks-used.png');

  // On through the steps: the next buttons mark steps 0 and 2 done; the camera's clock isn't set, so step 1 is passed by.
  await foot.getByRole('button', { name: 'Camera clocks', exact: true }).click();
  await page.getByRole('heading', { name: 'Camera clocks', level: 1 }).waitFor();
  await foot.getByText("The clock for Canon EOS R5 isn't set, so those files can't be placed from the track yet.").waitFor();
  await foot.getByRole('button', { name: 'Carry on without them' }).click();
  await page.getByRole('heading', { name: 'Check the map', level: 1 }).waitFor();
  await foot.getByRole('button', { name: 'Save positions', exact: true }).click();
  await page.getByRole('heading', { name: 'Save positions', level: 1 }).waitFor();
  await savedJob(jobFile, (j) => JSON.stringify(j.done) === '[0,2]');
  await page.locator('.q-rail').getByRole('button', { name: 'Job overview' }).click();
  await page.getByText(/^Step \d+ · /).first().waitFor();
  await saveScreenshot(page, 'jobs-overview-steps-done.png');

  // Opened again with the device's track out of reach: it stays in the job file, marked on the step.
  await page.reload();
  await page.waitForFunction(() => window.quenwick !== undefined);
  renameSync(handheld, `${handheld}.away`);
  const before = saved.savedAt;
  await page.locator('.q-recent-list li', { hasText: 'Kruger' }).getByRole('button', { name: 'Open' }).click();
  await page.waitForFunction(() => document.title === 'Kruger · Quenwick');
  await page.locator('.q-rail').getByRole('button', { name: /Files & track/ }).click();
  await step.getByText(/^Can't be read now: /).waitFor();
  const after = await savedJob(jobFile, (j) => j.savedAt !== before);
  assert.deepEqual(after.tracks.map((x) => x.path), [handheld, day1, day2]);
  // Back in place, it is read on the next open.
  renameSync(`${handheld}.away`, handheld);
  await page.reload();
  await page.waitForFunction(() => window.quenwick !== undefined);
  await page.locator('.q-recent-list li', { hasText: 'Kruger' }).getByRole('button', { name: 'Open' }).click();
  await page.locator('.q-rail').getByRole('button', { name: /Files & track/ }).click();
  await step.getByRole('cell', { name: 'handheld.gpx · GPX' }).waitFor();
  assert.equal(await step.getByText(/^Can't be read now: /).count(), 0);
  assert.deepEqual(errors, []);
});

test('a folder on a camera card gets the camera-card question, and "Don\'t add" leaves it out', async (t) => {
  const folders = tempFolders('jobs-card');
  const card = join(folders.root, 'media', 'EOS_DIGITAL');
  const dir = shootFolder(join(card, 'DCIM'), '100CANON');
  const table = join(folders.root, 'volumes.json');
  writeFileSync(table, JSON.stringify([{ mount: card, device: '/dev/sdz1', physical: true, network: false, fsType: 'exfat', volumeId: 'uuid:sdz1', free: 1e9 }]));
  const { page, errors } = await openPage(t, { folders, env: { QUENWICK_TEST_VOLUMES: table } });
  const asked = answerDialogs(page, () => [dir], () => false);
  await page.getByRole('button', { name: 'Add folders of photos and clips…' }).click();
  await until('the camera-card question', () => asked.some((m) => m.includes('camera card')));
  const question = asked.find((m) => m.includes('looks like a camera card'));
  assert.ok(question, `asked: ${JSON.stringify(asked)}`);
  assert.match(question, /^Camera card\n\n100CANON looks like a camera card\. Quenwick writes into the files/);
  // Nothing was added: once the page has taken the answer, the start screen stays.
  await pageSettled(page);
  await page.getByRole('button', { name: 'Add folders of photos and clips…' }).waitFor();
  assert.equal(await page.title(), 'Quenwick');
  assert.deepEqual(errors, []);
});

test("a crew member's track takes its author as the carrier, and the user says whose it is", async (t) => {
  const folders = tempFolders('jobs-crew');
  const dir = shootFolder(join(folders.home, 'shoot'), 'Crew day');
  const crew = join(folders.home, 'sipho.gpx');
  writeFileSync(crew, gpx('<metadata><author><name> Sipho &amp; Co </name></author></metadata>' + trkpts([[-24.4, 31.4, '2024-05-01T09:00:00Z'], [-24.41, 31.41, '2024-05-01T10:00:00Z']])));
  const { page, errors } = await openPage(t, { folders });
  let answer = [dir];
  answerDialogs(page, () => answer);
  await page.getByRole('button', { name: 'Add folders of photos and clips…' }).click();
  await page.waitForFunction(() => document.title === 'Crew day · Quenwick');
  const workDir = await page.evaluate(() => window.quenwick.invoke('default_work_dir', { job: 'Crew day' }));
  await page.locator('.q-rail').getByRole('button', { name: /Files & track/ }).click();
  answer = [crew];
  await page.getByRole('button', { name: "Add a crew member's track…" }).click();
  const whose = page.getByRole('group', { name: 'Whose track' });
  await whose.getByText('Whose track is this?').waitFor();
  const field = whose.getByRole('textbox', { name: 'Who carried sipho.gpx' });
  assert.equal(await field.inputValue(), 'Sipho & Co');
  await field.fill('Sipho');
  await field.press('Tab');
  await whose.getByRole('button', { name: 'Done' }).click();
  await whose.waitFor({ state: 'detached' });
  const saved = await savedJob(`${workDir}/quenwick-job.json`, (j) => j.tracks.length === 1 && j.tracks[0].carriedBy === 'Sipho');
  assert.deepEqual(saved.tracks, [{ path: crew, kind: 'gpx', carriedBy: 'Sipho' }]);
  assert.equal(await page.getByRole('textbox', { name: 'Who carried sipho.gpx' }).inputValue(), 'Sipho');
  assert.deepEqual(errors, []);
});
