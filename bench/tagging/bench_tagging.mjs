// bench_tagging: the AI keywords step's run against the plain way, in one run.
//   - tagging: 60 previews tagged in the page (Chromium against `quenwick --serve`) with a
//     loopback stand-in of Gemini that answers every request after a fixed 200 ms, against a
//     loop of `curl` calls one after another with the same request bodies the page sent;
//   - faces: grouping 2,000 synthetic faces (100 people, 128-number prints, 20 faces each, the
//     page's own grouping code) against the time `vision_faces` takes to find that many faces,
//     measured on copies of the portrait fixture (one face each) and scaled to 2,000.
//
//   node bench/tagging/bench_tagging.mjs [--previews N] [--face-images N]
//
// Build first (scripts/build.sh) and run scripts/deps.sh for the portrait. Not a test: nothing
// here fails on a figure; it prints the times and their ratios.
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { cpus, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPage, tempFolders } from '../../e2e/harness.mjs';
import { contentAnswer, GOOD_KEY, privateKeyring, standInGemini } from '../../e2e/keyring.mjs';
import { openJobFile, writeJob } from '../../e2e/tests/job-files.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const PREVIEWS = arg('--previews', 60);
const FACE_IMAGES = arg('--face-images', 40);

// The harness ties clean-ups to a test; here they run at the end.
const cleanups = [];
const t = { after: (fn) => cleanups.push(fn) };

async function taggingRun() {
  const folders = tempFolders('bench-tagging');
  const shoot = writeJob(folders.home, PREVIEWS, { change: (doc) => ({ ...doc, excluded: [] }) });
  const previews = {};
  for (const p of shoot.paths) {
    const preview = join(shoot.previews, `${p.split('/').pop()}.preview.jpg`);
    copyFileSync(p, preview);
    previews[p] = { path: preview };
  }
  writeFileSync(join(shoot.previews, 'quenwick-keywords.json'), JSON.stringify({ tags: {}, previews, brief: '', prompt: '', promptFrom: 'general', transcripts: {} }));
  const keyring = await privateKeyring(t);
  const gemini = await standInGemini(t, undefined, { delayMs: 200 });
  gemini.content = () => contentAnswer({ keywords: ['elephant', 'savanna', 'river'], caption: 'Elephants cross the river.', headline: 'Herd at the river' });
  const { page } = await openPage(t, { folders, path: '/', env: { DBUS_SESSION_BUS_ADDRESS: keyring.address, QUENWICK_TEST_GEMINI_BASE: gemini.base } });
  await page.evaluate((key) => window.quenwick.invoke('save_api_key', { key, label: 'Bench' }), GOOD_KEY);
  // A paid tier, so the run isn't held by the once-per-page warning's toast.
  writeFileSync(join(folders.config, 'com.brightfen.quenwick', 'gemini-tier.json'), JSON.stringify({ tier: 'paid', at: new Date().toISOString() }));
  await page.reload();
  await page.waitForFunction(() => window.quenwick !== undefined);
  await openJobFile(page, shoot.jobFile, { step6: /^Not tagged yet$/ });
  await page.locator('.q-rail').getByRole('button', { name: /Keywords & captions/ }).click();
  const start = performance.now();
  await page.getByRole('button', { name: `Find keywords (${PREVIEWS})` }).click();
  await page.getByTestId('tag-counts').filter({ hasText: `${PREVIEWS} of ${PREVIEWS} previews tagged` }).waitFor({ timeout: 600_000 });
  const pageMs = performance.now() - start;
  const bodies = gemini.seen.filter((s) => s.path.endsWith(':generateContent')).map((s) => s.body);
  if (bodies.length !== PREVIEWS) throw new Error(`the stand-in saw ${bodies.length} requests`);

  // The same bodies, one curl after another (run without blocking: the stand-in answers from this process).
  const scratch = mkdtempSync(join(tmpdir(), 'bench-curl-'));
  const files = bodies.map((b, i) => {
    const f = join(scratch, `${i}.json`);
    writeFileSync(f, b);
    return f;
  });
  const curlStart = performance.now();
  for (const f of files) {
    await promisify(execFile)('curl', ['-sf', '-o', '/dev/null', '-X', 'POST', '-H', 'content-type: application/json', '-H', `x-goog-api-key: ${GOOD_KEY}`, '--data-binary', `@${f}`, `${gemini.base}/v1beta/models/gemini-2.5-flash:generateContent`]);
  }
  const curlMs = performance.now() - curlStart;
  rmSync(scratch, { recursive: true, force: true });
  return { pageMs, curlMs };
}

async function facesRun() {
  const portrait = join(root, 'build-cache', 'fixtures', 'astronaut.png');
  const helper = join(root, 'build', 'src', 'resources', 'vision', 'quenwick-vision');
  if (!existsSync(portrait) || !existsSync(helper)) throw new Error('run scripts/deps.sh and build first');
  // The grouping code as the page runs it, made plain JavaScript by the page's own compiler.
  const require = createRequire(join(root, 'ui', 'package.json'));
  const ts = require('typescript');
  const source = readFileSync(join(root, 'ui', 'src', 'people', 'groups.ts'), 'utf8');
  const js = ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } }).outputText;
  const groups = await import(`data:text/javascript;base64,${Buffer.from(js).toString('base64')}`);

  // vision_faces through the program, on copies of the portrait.
  const folders = tempFolders('bench-faces');
  const image = join(folders.root, 'portrait.jpg');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', portrait, image]);
  const images = Array.from({ length: FACE_IMAGES }, (_, i) => {
    const p = join(folders.root, `p${i}.jpg`);
    copyFileSync(image, p);
    return p;
  });
  const { page } = await openPage(t, { folders, path: '/' });
  const found = await page.evaluate(async (list) => {
    const start = performance.now();
    const answers = [];
    for (let i = 0; i < list.length; i += 16) answers.push(...(await window.quenwick.invoke('vision_faces', { images: list.slice(i, i + 16) })));
    return { ms: performance.now() - start, faces: answers.reduce((s, a) => s + a.faces.length, 0) };
  }, images);
  if (found.faces === 0) throw new Error('vision_faces found no face in the portrait');
  const findMs = (found.ms / found.faces) * 2000;

  let seed = 1;
  const rand = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  const centres = Array.from({ length: 100 }, () => Array.from({ length: 128 }, () => rand()));
  const faces = Array.from({ length: 2000 }, (_, i) => {
    const c = centres[i % 100];
    const img = `/p/${i}.jpg`;
    return { box: { id: groups.faceId(img, 0.1, 0.1), path: img, image: img, x: 0.1, y: 0.1, w: 0.2, h: 0.2 }, print: c.map((v) => v + (rand() - 0.5) * 0.04) };
  });
  const start = performance.now();
  const state = groups.groupFaces(groups.emptyPeople(), faces, 'vision');
  const groupMs = performance.now() - start;
  return { findMs, measuredFaces: found.faces, groupMs, groupsMade: state.groups.length };
}

try {
  const tagging = await taggingRun();
  const faces = await facesRun();
  const f = (ms) => `${(ms / 1000).toFixed(2)} s`;
  console.log(`cores: ${cpus().length}`);
  console.log(`tagging ${PREVIEWS} previews (stand-in answers after 200 ms):`);
  console.log(`  the page, three workers: ${f(tagging.pageMs)}`);
  console.log(`  curl, one after another: ${f(tagging.curlMs)}`);
  console.log(`  ratio curl / page: ${(tagging.curlMs / tagging.pageMs).toFixed(2)}× (wanted at least 2.5×)`);
  console.log(`faces: 2,000 synthetic faces in ${faces.groupsMade} groups`);
  console.log(`  grouping: ${f(faces.groupMs)}`);
  console.log(`  vision_faces for 2,000 faces (from ${faces.measuredFaces} found): ${f(faces.findMs)}`);
  console.log(`  ratio grouping / finding: ${(faces.groupMs / faces.findMs).toFixed(3)} (wanted at most 0.2)`);
} finally {
  for (const fn of cleanups.reverse()) await fn();
}
