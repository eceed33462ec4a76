// A job of a few days in the field as real files for the browser tests: folders of JPEGs from
// two cameras tagged with ExifTool (some with GPS in the file), a GPX track, a keyword store with
// tag records in every state, and the quenwick-job.json that holds them with a pin, a named
// place and a left-out file. The page opens it the way a user does: Open a saved job.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { savedJson, until } from '../harness.mjs';

export const JOB_NAME = 'Sabi Sand, May';
export const CANON = 'Canon EOS R5';
export const LEICA = 'LEICA SL2-S';
const KEYWORDS = ['elephant', 'herd', 'dust', 'golden hour', 'waterhole', 'acacia', 'lion', 'savanna'];

// The i-th file of the shoot: its camera, day, name, time and whether the camera wrote GPS.
function fileSpec(i, n) {
  const leica = i % 3 === 0;
  const day = 1 + Math.floor((i * 3) / n);
  const hh = String(6 + (i % 12)).padStart(2, '0');
  const mm = String(i % 60).padStart(2, '0');
  return {
    folder: `10${day}DAY`,
    name: leica ? `L100${1000 + i}.JPG` : `IMG_${String(1000 + i)}.JPG`,
    make: leica ? 'Leica Camera AG' : 'Canon',
    model: leica ? 'LEICA SL2-S' : 'Canon EOS R5',
    when: `2024:05:0${day} ${hh}:${mm}:0${i % 10}`,
    gps: i % 7 !== 0 && i % 2 === 0 ? { lat: -24.75 + i * 0.0011, lon: 31.42 + i * 0.0007 } : null,
  };
}

// Makes the JPEGs: one picture from ffmpeg copied under every name, then one ExifTool run tags them all.
export function writeJpegs(dir, specs) {
  const scratch = mkdtempSync(join(tmpdir(), 'quenwick-jpeg-'));
  try {
    const base = join(scratch, 'base.jpg');
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=gray:s=32x24', '-frames:v', '1', base]);
    const args = [];
    const paths = [];
    for (const s of specs) {
      const folder = join(dir, s.folder);
      mkdirSync(folder, { recursive: true });
      const path = join(folder, s.name);
      copyFileSync(base, path);
      paths.push(path);
      args.push(`-Make=${s.make}`, `-Model=${s.model}`, `-DateTimeOriginal=${s.when}`);
      if (s.gps) {
        args.push(`-GPSLatitude=${Math.abs(s.gps.lat)}`, `-GPSLatitudeRef=${s.gps.lat < 0 ? 'S' : 'N'}`);
        args.push(`-GPSLongitude=${Math.abs(s.gps.lon)}`, `-GPSLongitudeRef=${s.gps.lon < 0 ? 'W' : 'E'}`);
      }
      args.push(path, '-execute');
    }
    const argFile = join(scratch, 'args.txt');
    writeFileSync(argFile, args.join('\n') + '\n');
    execFileSync('exiftool', ['-@', argFile, '-common_args', '-q', '-overwrite_original']);
    return paths;
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

// The tag record of the i-th file, as the keywords step stores it (every sixth file has none).
function tagOf(i) {
  if (i % 6 === 5) return null;
  return {
    keywords: KEYWORDS.slice(i % 4, (i % 4) + 2 + (i % 5)),
    caption: i % 3 ? 'Breeding herd crossing the river at dawn' : '',
    headline: '',
    rating: i % 5,
    approved: i % 3 === 0,
    written: i % 9 === 0,
    error: i % 37 === 0 ? 'The service answered 429: quota used up.' : '',
  };
}

const gpx = (points) =>
  `<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>${points
    .map(([lat, lon, t]) => `<trkpt lat="${lat}" lon="${lon}"><time>${t}</time></trkpt>`)
    .join('')}</trkseg></trk></gpx>\n`;

/**
 * Writes the shoot of `n` files under the home folder and its job file in the job's work folder
 * (Pictures/Quenwick/Sabi Sand, May). `names` and `tags` replace the name or (part of) the tag
 * record of the files at those indexes; `change(doc, shoot)` may alter the job file's object.
 * Answers the paths and what the files hold, for the tests' expectations.
 */
export function writeJob(home, n = 30, { names = {}, tags: tagChanges = {}, change = (doc) => doc } = {}) {
  const dir = join(home, 'shoot', 'Sabi Sand');
  const specs = Array.from({ length: n }, (_, i) => ({ ...fileSpec(i, n), ...(names[i] ? { name: names[i] } : {}) }));
  const paths = writeJpegs(dir, specs);
  const workDir = join(home, 'Pictures', 'Quenwick', JOB_NAME);
  const previews = join(workDir, 'previews');
  mkdirSync(previews, { recursive: true });
  const tags = {};
  paths.forEach((p, i) => {
    const tag = tagChanges[i] ? { ...tagOf(i), ...tagChanges[i] } : tagOf(i);
    if (tag) tags[p] = tag;
  });
  writeFileSync(join(previews, 'quenwick-keywords.json'), JSON.stringify({ tags, previews: {}, brief: '', prompt: '', promptFrom: 'general', transcripts: {} }, null, 2));
  const trackDir = join(home, 'tracks');
  mkdirSync(trackDir, { recursive: true });
  const track = join(trackDir, 'sabi-day1.gpx');
  const points = Array.from({ length: 12 }, (_, i) => [-24.75 + i * 0.002, 31.42 + i * 0.001, `2024-05-01T${String(4 + i).padStart(2, '0')}:00:00Z`]);
  writeFileSync(track, gpx(points));
  const jobFile = join(workDir, 'quenwick-job.json');
  const shoot = { dir, paths, specs, tags, track, trackPoints: points.length, jobFile, workDir, previews };
  const doc = change(
    {
      version: 1,
      savedAt: '2024-05-03T17:42:10.512Z',
      folders: [dir],
      tracks: [{ path: track, kind: 'gpx' }],
      usePhotoTrack: true,
      pins: [{ id: 'p1', name: 'Dam hide', lat: -24.8, lon: 31.5, paths: [] }],
      outDir: previews,
      exportDir: '',
      model: 'gemini-2.5-flash',
      job: JOB_NAME,
      client: 'Wild Frontiers',
      setupDone: false,
      excluded: [paths[3]],
      namedPlaces: [{ id: 'np1', name: 'Sabi Sand', lat: -24.8, lon: 31.45, radiusM: 5000 }],
      done: [],
      step: 0,
    },
    shoot,
  );
  writeFileSync(jobFile, JSON.stringify(doc, null, 1));
  return shoot;
}

/**
 * Opens the job file with "Open a saved job…" on the start screen (the chooser answered with
 * its path) and waits until its folders are read, its track is in and its keyword store applied
 * (the step 6 text `step6` shows, by default that of a job with tag records).
 */
export async function openJobFile(page, jobFile, { files, step6 = /approved$/ } = {}) {
  const answer = (d) => {
    if (d.type() !== 'prompt') return;
    page.off('dialog', answer);
    void d.accept(jobFile);
  };
  page.on('dialog', answer);
  await page.getByRole('button', { name: 'Open a saved job…' }).click();
  await page.waitForFunction((name) => document.title === `${name} · Quenwick`, JOB_NAME);
  const step0 = page.locator('.q-step[data-step="0"] .q-step-text');
  await step0.filter({ hasText: files === undefined ? / files? · track added$/ : new RegExp(`^${files} files? · track added$`) }).waitFor();
  await page.locator('.q-step[data-step="6"] .q-step-text').filter({ hasText: step6 }).waitFor();
}

// The file's text once it is there.
export const waitForFile = (path) => until(`${path} to be written`, () => readFileSync(path, 'utf8'));

// The job file once a save has written what `done` looks for.
export const savedJob = savedJson;
