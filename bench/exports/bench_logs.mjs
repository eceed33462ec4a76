// bench_logs: the on-set log matching and the delivery manifests against the plain ways, in one run.
//   - logs: a 5,000-row slate log (CSV) read and applied to 2,000 clips with the page's own
//     modules, against `join` of the sorted clip names and log names in a shell (how a name
//     match is done by hand);
//   - manifests: quenwick-manifest.json for 2,000 files in 20 folders, built by the page's
//     modules and written through `write_text_file` of `quenwick --serve` (posted to its bridge
//     as the page posts it), against `exiftool -j` over each folder (a metadata manifest by hand).
// The log comparison is cheap, so each side runs five times and the medians are compared.
//
//   node bench/exports/bench_logs.mjs [--rows N] [--clips N] [--folders N]
//
// Build first (scripts/build.sh). Not a test: nothing here fails on a figure; it prints the
// times and their ratios.
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import { execFileSync } from 'node:child_process';
import { startServer, tempFolders } from '../../e2e/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const ROWS = arg('--rows', 5000);
const CLIPS = arg('--clips', 2000);
const FOLDERS = arg('--folders', 20);
const run = promisify(execFile);

async function pageModules(scratch) {
  const { rolldown } = await import(pathToFileURL(join(root, 'ui', 'node_modules', 'rolldown', 'dist', 'index.mjs')).href);
  const bundle = await rolldown({ input: join(here, 'logs.ts'), platform: 'node' });
  const file = join(scratch, 'logs.mjs');
  await bundle.write({ file, format: 'esm' });
  return import(pathToFileURL(file).href);
}

const time = async (work) => {
  const start = performance.now();
  await work();
  return performance.now() - start;
};

const clipName = (i) => `A${String(1 + (i % 9)).padStart(3, '0')}C${String(i).padStart(5, '0')}_250301_R1AB.MOV`;

function delivered(path, i) {
  return {
    path, fileName: path.slice(path.lastIndexOf('/') + 1), kind: i % 10 === 0 ? 'still' : 'clip', camera: 'Sony ILME-FX6 (body 5012345)',
    captured: `2025:03:0${1 + (i % 5)} 08:00:00`, utc: '2025-03-01 05:00:00 UTC', lat: -1.4 - i / 10000, lon: 35 + i / 10000,
    country: 'Kenya', countryCode: 'KE', region: 'Narok', area: 'Talek', location: 'Masai Mara', keywords: ['lion', 'dusk', `herd ${i % 20}`],
    description: `A lion pride crosses the river, take ${i}.`, headline: 'River crossing', rating: i % 6, creator: 'Ann Lee', copyright: '© 2025 Ann Lee',
    credit: 'Rift Films', transcript: i % 9 ? '' : 'We are at the crossing now.\nQuiet.', speechSummary: '', notes: i % 5 ? '' : 'boom in shot',
    persons: [], checksum: `xxh64 ${(i * 2654435761 >>> 0).toString(16).padStart(16, '0')}`, sensitive: i % 50 === 0,
    shots: [{ start: 0.5, end: 3.2, text: 'pan' }], releases: { model: i % 10 ? null : { status: 'MR-UMR', ids: ['R1'] }, property: null },
  };
}

const cleanups = [];
const scratch = mkdtempSync(join(tmpdir(), 'bench-logs-'));
try {
  const m = await pageModules(scratch);

  // Logs: every clip named by two or three rows, some rows naming nothing.
  const clips = Array.from({ length: CLIPS }, (_, i) => ({ path: `/card/${i % 20}/${clipName(i)}`, reel: null, timecode: null, fpsNum: 25, fpsDen: 1 }));
  const rows = Array.from({ length: ROWS }, (_, i) => [i % 23 === 0 ? `X${i}.mov` : clipName(i % CLIPS).toLowerCase(), String(1 + (i % 40)), 'a', String(1 + (i % 6)), i % 3 ? '' : '✓', `"note ${i}, wide"`]);
  const csv = `Clip,Scene,Shot,Take,Circled,Notes\r\n${rows.map((r) => r.join(',')).join('\r\n')}\r\n`;
  const mapping = { name: 'bench', match: 'clip', clipColumn: 'Clip', fields: { scene: 'Scene', shot: 'Shot', take: 'Take', circled: 'Circled', comments: 'Notes' } };
  const median = async (work) => {
    const times = [];
    for (let k = 0; k < 5; k++) times.push(await time(work));
    return times.sort((x, y) => x - y)[2];
  };
  let matched = 0;
  const applyMs = await median(() => {
    const table = m.readLog('slate.csv', csv);
    const match = m.matchLog(table, mapping, clips);
    matched = Object.keys(m.withMatch({}, match)).length;
  });
  const clipList = join(scratch, 'clips.txt');
  const logList = join(scratch, 'log.txt');
  writeFileSync(clipList, clips.map((c) => c.path.slice(c.path.lastIndexOf('/') + 1).replace(/\.[^.]*$/, '').toLowerCase()).join('\n') + '\n');
  writeFileSync(logList, rows.map((r) => r[0].replace(/\.[^.]*$/, '')).join('\n') + '\n');
  const joinMs = await median(() => run('sh', ['-c', `LC_ALL=C sort "${clipList}" > "${clipList}.s" && LC_ALL=C sort "${logList}" > "${logList}.s" && LC_ALL=C join "${clipList}.s" "${logList}.s" > /dev/null`]));

  // Manifests: the files exist, so ExifTool has something to read.
  const folders = tempFolders('bench-logs');
  cleanups.push(() => rmSync(folders.root, { recursive: true, force: true }));
  const one = join(scratch, 'one.mp4');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=s=64x48:r=25:d=0.2', '-c:v', 'mpeg4', one]);
  const dirs = Array.from({ length: FOLDERS }, (_, i) => join(folders.root, 'media', `Day ${String(i + 1).padStart(2, '0')}`));
  for (const d of dirs) mkdirSync(d, { recursive: true });
  const records = [];
  for (let i = 0; i < CLIPS; i++) {
    const p = join(dirs[i % FOLDERS], `C${String(i).padStart(5, '0')}.mp4`);
    copyFileSync(one, p);
    records.push(delivered(p, i));
  }
  const server = await startServer({ folders });
  cleanups.push(() => server.stop());
  const write = async (path, contents) => {
    const r = await fetch(`${server.origin}/bridge`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quenwick-Token': server.token },
      body: JSON.stringify({ kind: 'invoke', cmd: 'write_text_file', args: { path, contents }, window: 'main' }),
    });
    if (!r.ok) throw new Error(await r.text());
  };
  let written = 0;
  const manifestMs = await time(async () => {
    const list = m.manifests(records, {
      app: '1.0', job: { name: 'Rift', client: '', creator: 'Ann Lee', copyright: '', credit: '', usageTerms: '', email: '', website: '' },
      sent: [], releases: [], now: new Date(),
    });
    for (const x of list) await write(x.path, x.text);
    written = list.length;
  });
  const exiftoolMs = await time(async () => {
    for (const d of dirs) await run('exiftool', ['-j', '-q', d], { maxBuffer: 1 << 28 });
  });

  const ratio = (a, b) => (a / b).toFixed(2);
  console.log(`cores: ${cpus().length}`);
  console.log(`logs: ${ROWS} rows against ${CLIPS} clips, ${matched} clips matched`);
  console.log(`  page (read, match, apply) ${applyMs.toFixed(0)} ms; sort + join ${joinMs.toFixed(0)} ms (medians of 5); page / join = ${ratio(applyMs, joinMs)} (target at most 3)`);
  console.log(`manifests: ${CLIPS} files in ${FOLDERS} folders, ${written} written`);
  console.log(`  page (build + write_text_file) ${manifestMs.toFixed(0)} ms; exiftool -j per folder ${exiftoolMs.toFixed(0)} ms; exiftool / page = ${ratio(exiftoolMs, manifestMs)} (target at least 5)`);
} finally {
  for (const fn of cleanups.reverse()) await fn();
  rmSync(scratch, { recursive: true, force: true });
}
