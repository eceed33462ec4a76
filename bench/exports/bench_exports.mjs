// bench_exports: the export for editing against the plain ways, in one run.
//   - formats: building the shot log, the Resolve CSV, finalcut.fcpxml, premiere.xml and the ALE
//     files of 2,000 synthetic clip records with the page's own modules and writing them through
//     `write_text_file` of `quenwick --serve`, against `exiftool -csv` over 2,000 small clips
//     (how a clip list for an editor is made by hand);
//   - sidecars: the XMP sidecars of the 2,000 clips through `write_tags` in the step's batches
//     of 100, against a loop of `exiftool -o {clip}.xmp -XMP-dc:Description=… {clip}` per clip.
//
//   node bench/exports/bench_exports.mjs [--clips N]
//
// Build first (scripts/build.sh). Not a test: nothing here fails on a figure; it prints the
// times and their ratios.
import { execFile, execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import { openPage, tempFolders } from '../../e2e/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const CLIPS = arg('--clips', 2000);

// The page's modules, bundled for Node by the page's own bundler.
async function pageModules(scratch) {
  const { rolldown } = await import(pathToFileURL(join(root, 'ui', 'node_modules', 'rolldown', 'dist', 'index.mjs')).href);
  const bundle = await rolldown({ input: join(here, 'formats.ts'), platform: 'node' });
  const file = join(scratch, 'formats.mjs');
  await bundle.write({ file, format: 'esm' });
  return import(pathToFileURL(file).href);
}

// A clip export record as the step builds one, varied by its number.
function record(i, path) {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const ntsc = i % 3 === 0;
  return {
    path, fileName: name, camera: i % 2 ? 'Sony ILME-FX6 (body 5012345)' : 'Canon EOS C70', captured: `2025:03:0${1 + (i % 5)} 0${6 + (i % 4)}:${String(i % 60).padStart(2, '0')}:00`,
    timecode: i % 7 === 0 ? null : ntsc ? '01:00:00;00' : '10:00:00:00', frames: 250 + (i % 500), fpsNum: ntsc ? 30000 : 25, fpsDen: ntsc ? 1001 : 1,
    width: i % 4 === 0 ? 3840 : 1920, height: i % 4 === 0 ? 2160 : 1080, hasAudio: true, audioChannels: 2 + (i % 3) * 2, audioRate: 48000,
    lat: -1.4 - i / 10000, lon: 35 + i / 10000, country: 'Kenya', countryCode: 'KE', region: 'Narok', area: 'Talek', location: 'Masai Mara',
    keywords: ['lion', 'Masai Mara, Kenya', `herd ${i % 20}`, 'dusk'], description: `A lion pride crosses the river, take ${i}. "Wide" & <low>`,
    creator: 'Ann Lee', copyright: '© 2025 Ann Lee', credit: 'Rift Films', job: 'Rift 2025', rating: i % 6, notes: i % 5 ? '' : 'boom in shot | redo',
    utc: '2025-03-01 05:00:00 UTC', transcript: i % 9 ? '' : 'We are at the crossing now.', speechSummary: '', headline: 'River crossing', audioOnly: false,
    checksum: `xxh64 ${(i * 2654435761 >>> 0).toString(16).padStart(16, '0')}`, reel: `A${String(1 + (i % 9)).padStart(3, '0')}`, scene: String(1 + (i % 40)), take: String(1 + (i % 6)),
    shots: [{ start: 0.5, end: 3.2, text: 'pan' }, { start: 4, end: 8.5, text: 'static · lion, river' }],
    releases: { model: i % 10 ? null : { status: 'MR-UMR', ids: ['R1', 'R2'] }, property: null },
  };
}

const time = async (work) => {
  const start = performance.now();
  await work();
  return performance.now() - start;
};

const cleanups = [];
const t = { after: (fn) => cleanups.push(fn) };
const scratch = mkdtempSync(join(tmpdir(), 'bench-exports-'));
try {
  const m = await pageModules(scratch);
  const folders = tempFolders('bench-exports');
  cleanups.push(() => rmSync(folders.root, { recursive: true, force: true }));
  const clipsDir = join(folders.root, 'clips');
  const loopDir = join(folders.root, 'loop');
  const exportsDir = join(folders.root, 'exports');
  for (const d of [clipsDir, loopDir, exportsDir]) mkdirSync(d, { recursive: true });
  const one = join(scratch, 'one.mp4');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=s=64x48:r=25:d=0.2', '-c:v', 'mpeg4', one]);
  const clips = [];
  for (let i = 0; i < CLIPS; i++) {
    const p = join(clipsDir, `C${String(i).padStart(5, '0')}.mp4`);
    copyFileSync(one, p);
    copyFileSync(one, join(loopDir, `C${String(i).padStart(5, '0')}.mp4`));
    clips.push(p);
  }
  const records = clips.map((p, i) => record(i, p));

  const { page } = await openPage(t, { folders });
  const invoke = (cmd, args) => page.evaluate(([c, a]) => window.quenwick.invoke(c, a), [cmd, args]);

  // Formats: built in Node with the page's code, written through the back end.
  const formatsMs = await time(async () => {
    const files = [
      ['shot-log.csv', m.shotLogCsv(records)],
      ['resolve-metadata.csv', m.resolveCsv(records)],
      ['finalcut.fcpxml', m.finalCutXml(records, 'Rift 2025')],
      ...m.aleFiles(records).map((f) => [`avid_${f.name}`, f.text]),
      ['premiere.xml', m.premiereXml(records, 'Rift 2025')],
    ];
    for (const [name, text] of files) await invoke('write_text_file', { path: m.exportPath(exportsDir, 'Rift 2025', name), contents: text });
  });
  const csvMs = await time(() => promisify(execFile)('exiftool', ['-csv', ...clips], { maxBuffer: 1 << 30 }));

  // Sidecars: the step's batches through write_tags, against one ExifTool run per clip.
  const credits = m.emptyCredits();
  const items = m.sidecarItems(records, credits, new Date(), m.clipSidecarPath);
  const sidecarsMs = await time(() =>
    m.writeSidecarBatches(items, (batch, keepExisting, sidecars) => invoke('write_tags', { items: batch, keepExisting, sidecars }), (w) => console.error(w)),
  );
  const loopClips = clips.map((p) => p.replace(clipsDir, loopDir));
  const loopMs = await time(async () => {
    for (const [i, c] of loopClips.entries()) await promisify(execFile)('exiftool', ['-q', '-o', c.replace(/\.mp4$/, '.xmp'), `-XMP-dc:Description=${records[i].description}`, c]);
  });

  const s = (ms) => `${(ms / 1000).toFixed(2)} s`;
  console.log(`bench_exports: ${CLIPS} clips, ${cpus().length} cores`);
  console.log(`  formats (5 kinds, ${2 + 1 + 1 + m.aleFiles(records).length} files) built and written: ${s(formatsMs)}; exiftool -csv over the clips: ${s(csvMs)}; ratio ${(csvMs / formatsMs).toFixed(1)}x (target 5x)`);
  console.log(`  XMP sidecars through write_tags batches of 100: ${s(sidecarsMs)}; one exiftool -o per clip: ${s(loopMs)}; ratio ${(loopMs / sidecarsMs).toFixed(1)}x (target 10x)`);
} finally {
  for (const fn of cleanups.reverse()) await fn();
  rmSync(scratch, { recursive: true, force: true });
}
