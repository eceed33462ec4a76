// bench_touchup: the touch-up screen's draft round trip against `develop_render` alone, in one run.
//   - page: in the touch-up screen (Chromium against `quenwick --serve` with the real development
//     helper), a slider moved to a new value, timed in the page from the input event to the
//     draft's answer (the page's own call, from the browser's resource timing) and on to the
//     draft shown (its JPEG fetched and decoded); the full render that follows is let finish
//     before the next move;
//   - alone: the same draft render (same picture, maxPx and settings) asked through the bridge
//     with nothing shown;
//   - showing: fetching and decoding the draft's JPEG alone, what showing any render costs.
//
//   node bench/touchup/bench_touchup.mjs [--moves N] [--size W H]
//
// Build first (scripts/build.sh). Not a test: nothing here fails on a figure; it prints the
// medians and their ratio.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPage, tempFolders } from '../../e2e/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const stillsTool = join(root, 'build', 'libs', 'rawdecode', 'quenwick_test_stills');
const arg = (name, fallback, at = 1) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + at]) : fallback;
};
const MOVES = arg('--moves', 30);
const W = arg('--size', 4000);
const H = arg('--size', 2667, 2);

const cleanups = [];
const t = { after: (fn) => cleanups.push(fn) };
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const folders = tempFolders('bench-touchup');
  const dir = join(folders.home, 'shoot');
  mkdirSync(dir, { recursive: true });
  const raw = join(dir, 'BENCH_0001.DNG');
  execFileSync(stillsTool, [raw, '--size', String(W), String(H), '--preview', '1600', '1067']);
  const jobFile = join(folders.home, 'Pictures', 'Quenwick', 'Bench', 'quenwick-job.json');
  mkdirSync(dirname(jobFile), { recursive: true });
  writeFileSync(jobFile, JSON.stringify({ version: 1, folders: [dir], job: 'Bench', outDir: join(dirname(jobFile), 'previews'), step: 0 }));

  const { page, server } = await openPage(t, { folders });
  await page.setViewportSize({ width: 1600, height: 1000 });
  const maxPx = [];
  page.on('request', (r) => {
    if (r.method() !== 'POST' || r.url() !== `${server.origin}/bridge`) return;
    const m = JSON.parse(r.postData() ?? '{}');
    if (m.cmd === 'develop_render') maxPx.push(m.args.maxPx);
  });
  page.on('dialog', (d) => void d.accept(jobFile));
  await page.getByRole('button', { name: 'Open a saved job…' }).click();
  await page.waitForFunction(() => document.title === 'Bench · Quenwick');
  await page.locator('.q-rail').getByRole('button', { name: /^Browse, map/ }).click();
  await page.getByRole('button', { name: 'BENCH_0001.DNG' }).dblclick();
  await page.getByTestId('touchup-render').waitFor({ timeout: 120_000 });

  // The page: each move until its draft shows, then until the full render that follows shows.
  const pageMs = await page.evaluate(async (moves) => {
    // A new render is shown once its element carries a new address and has loaded it: watched
    // for by the page's own load events, not by polling.
    const shownAfter = (before) =>
      new Promise((done) => {
        const loaded = (e) => {
          const img = e.target;
          if (img?.dataset?.testid !== 'touchup-render' || img.src === before) return;
          document.removeEventListener('load', loaded, true);
          done(img.src);
        };
        document.addEventListener('load', loaded, true);
      });
    const input = document.querySelector('#q-touchup-exposure');
    performance.setResourceTimingBufferSize(100000);
    const answered = [];
    const shown = [];
    for (let i = 0; i < moves; i++) {
      const before = document.querySelector('[data-testid="touchup-render"]').src;
      const t0 = performance.now();
      input.value = String((i % 2 ? 1 : -1) * (0.05 * ((i % 20) + 1)));
      input.dispatchEvent(new Event('input', { bubbles: true }));
      const draft = await shownAfter(before);
      shown.push(performance.now() - t0);
      // The first bridge call after the move is the draft's render.
      const call = performance
        .getEntriesByType('resource')
        .filter((e) => e.name.endsWith('/bridge') && e.startTime >= t0)
        .sort((a, b) => a.startTime - b.startTime)[0];
      answered.push(call.responseEnd - t0);
      await shownAfter(draft);
    }
    return { answered, shown };
  }, MOVES);
  const showing = await page.evaluate(async (moves) => {
    const url = document.querySelector('[data-testid="touchup-render"]').src;
    const times = [];
    for (let i = 0; i < moves; i++) {
      const t0 = performance.now();
      const jpeg = await (await fetch(url, { cache: 'no-store' })).blob();
      (await createImageBitmap(jpeg)).close();
      times.push(performance.now() - t0);
    }
    return times;
  }, MOVES);

  // Alone: the same drafts through the bridge, nothing shown.
  const px = maxPx.at(-1);
  const aloneMs = await page.evaluate(
    async ({ moves, path, px }) => {
      const times = [];
      for (let i = 0; i < moves; i++) {
        const t0 = performance.now();
        await window.quenwick.invoke('develop_render', { path, params: { exposure: (i % 2 ? 1 : -1) * (0.05 * ((i % 20) + 1)) }, maxPx: px, draft: true });
        times.push(performance.now() - t0);
      }
      return times;
    },
    { moves: MOVES, path: raw, px },
  );

  const answered = median(pageMs.answered);
  const shown = median(pageMs.shown);
  const alone = median(aloneMs);
  const show = median(showing);
  console.log(`touch-up draft round trip (${W}×${H} DNG, maxPx ${px}, ${MOVES} moves, ${cpus().length} cores), medians`);
  console.log(`  page, move to draft answered:   ${answered.toFixed(1)} ms`);
  console.log(`  page, move to draft shown:      ${shown.toFixed(1)} ms`);
  console.log(`  develop_render alone:           ${alone.toFixed(1)} ms`);
  console.log(`  its JPEG fetched and decoded:   ${show.toFixed(1)} ms`);
  console.log(`  ratio answered / alone: ${(answered / alone).toFixed(2)} (target at most 1.20)`);
  console.log(`  ratio shown / (alone + showing its JPEG): ${(shown / (alone + show)).toFixed(2)}`);
}

try {
  await main();
} finally {
  for (const fn of cleanups.reverse()) await fn();
}
