// bench_pick_page: stepping to the next frame in Pick selects against Chromium showing the same
// JPEG as a plain file, in one run. 200 generated DNGs whose embedded JPEGs (2400×1600) are
// copied out once by a first pass through the picker, so every full size is cached; then the
// next-frame key is timed from the press until the new picture is painted (two animation
// frames after it has loaded), and a plain page in the same browser swaps an <img> through the
// same cached JPEGs, timed the same way.
//
//   node bench/picker/bench_pick_page.mjs [--frames N] [--steps N]
//
// Build first (scripts/build.sh). Not a test: nothing here fails on a figure; it prints the
// medians and their ratio.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launchBrowser, openPage, tempFolders } from '../../e2e/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const stillsTool = resolve(here, '..', '..', 'build', 'libs', 'rawdecode', 'quenwick_test_stills');
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const FRAMES = arg('--frames', 200);
const STEPS = arg('--steps', 60);

const cleanups = [];
const t = { after: (fn) => cleanups.push(fn) };
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** The time from `start()` until the picture `img` shows a new file and has been painted. */
const PAINTED = `async (start) => {
  const img = () => document.querySelector(${JSON.stringify('.q-pick-frame img, img#plain')});
  const before = img()?.getAttribute('src');
  const t0 = performance.now();
  await start();
  for (;;) {
    const el = img();
    if (el && el.getAttribute('src') !== before && el.complete && el.naturalWidth > 0) break;
    await new Promise((r) => requestAnimationFrame(r));
  }
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return performance.now() - t0;
}`;

async function main() {
  const folders = tempFolders('bench-pick');
  const dir = join(folders.home, 'shoot', 'Bench', '100DAY');
  const previews = join(folders.home, 'previews');
  mkdirSync(dir, { recursive: true });
  mkdirSync(previews, { recursive: true });
  const args = [];
  for (let i = 0; i < FRAMES; i++) {
    const path = join(dir, `DNG_${String(i + 1).padStart(4, '0')}.DNG`);
    execFileSync(stillsTool, [path, '--preview', '2400', '1600']);
    const s = String(i * 2 % 60).padStart(2, '0');
    const m = String(Math.floor(i * 2 / 60) % 60).padStart(2, '0');
    args.push(`-DateTimeOriginal=2024:05:01 10:${m}:${s}`, '-Make=Canon', '-Model=Canon EOS R5', path, '-execute');
  }
  const argFile = join(folders.root, 'args.txt');
  writeFileSync(argFile, args.join('\n') + '\n');
  execFileSync('exiftool', ['-@', argFile, '-common_args', '-q', '-overwrite_original']);

  const { page, server } = await openPage(t, { folders });
  await page.setViewportSize({ width: 1600, height: 1000 });
  const jobFile = server.write('Pictures/Quenwick/Bench/quenwick-job.json', JSON.stringify({ version: 1, folders: [dirname(dir)], outDir: previews, job: 'Bench', step: 0 }));
  page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(jobFile) : d.accept()));
  await page.getByRole('button', { name: 'Open a saved job…' }).click();
  await page.waitForFunction(() => document.title === 'Bench · Quenwick');
  const open = page.getByRole('button', { name: 'Pick selects', exact: true });
  await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Pick selects' && !b.disabled), null, { timeout: 600_000 });
  await open.click();
  const bar = page.getByTestId('pick-bar');
  await bar.filter({ hasText: `1 of ${FRAMES} ·` }).waitFor();

  // First pass: every frame's embedded JPEG is copied into the cache and shown once.
  const painted = (start) => page.evaluate(`(${PAINTED})(${start})`);
  for (let i = 1; i < FRAMES; i++) {
    await page.waitForFunction(() => decodeURIComponent(document.querySelector('.q-pick-frame img')?.getAttribute('src') ?? '').includes('/pick-full/'), null, { timeout: 60_000 });
    await page.keyboard.press('ArrowRight');
  }
  await page.keyboard.press('Home');

  // Timed: the next-frame key, with every full size cached.
  const picker = [];
  for (let i = 0; i < Math.min(STEPS, FRAMES - 1); i++) {
    picker.push(await painted(`() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }))`));
  }

  // The plain way: the same cached JPEGs swapped into an <img> of a plain page.
  const cache = join(folders.cache, 'com.brightfen.quenwick', 'pick-full');
  const files = readdirSync(cache).filter((f) => f.endsWith('.jpg')).map((f) => pathToFileURL(join(cache, f)).href);
  const browser = await launchBrowser();
  const plainPage = await browser.newPage();
  await plainPage.setViewportSize({ width: 1600, height: 1000 });
  const html = join(folders.root, 'plain.html');
  writeFileSync(html, `<!doctype html><body style="margin:0;background:#111"><img id="plain" style="width:100vw;height:100vh;object-fit:contain" src="${files[0]}"></body>`);
  await plainPage.goto(pathToFileURL(html).href);
  await plainPage.waitForFunction(() => document.querySelector('img').complete);
  const plain = [];
  for (let i = 1; i <= Math.min(STEPS, files.length - 1); i++) {
    plain.push(await plainPage.evaluate(`(${PAINTED})(() => { document.querySelector('img#plain').src = ${JSON.stringify(files[i])}; })`));
  }
  await browser.close();

  const a = median(picker);
  const b = median(plain);
  console.log(`next frame in Pick selects: median ${a.toFixed(1)} ms over ${picker.length} steps`);
  console.log(`the same JPEG as a plain file: median ${b.toFixed(1)} ms over ${plain.length} swaps`);
  console.log(`ratio ${(a / b).toFixed(2)} (target at most 1.5) on ${cpus().length} cores`);
}

main()
  .catch((e) => {
    console.error(e);
    process.exitCode = 1;
  })
  .finally(async () => {
    for (const fn of cleanups.reverse()) await fn();
  });
