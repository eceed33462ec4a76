// The on-device model's section on the settings screen in Chromium against the real back end,
// with a loopback stand-in of the model's hosts (the program must be built with the test hooks,
// which let QUENWICK_TEST_MODEL_TABLE name the files, their addresses and digests); then the
// AI keywords step of a job of ffmpeg clips: the shots found on this computer merged into the
// clips' records, and the model's compact section there.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, savedJson, saveScreenshot, tempFolders } from '../harness.mjs';

const NAMES = ['clip-vision.onnx', 'clip-text.onnx', 'clip-tokenizer.json', 'face-find.onnx', 'face-print.onnx'];

// Each file one to two megabytes of its own bytes, so that the sizes read in whole megabytes.
const BODIES = new Map(NAMES.map((name, i) => [name, Buffer.alloc(1_000_000 + i * 250_000, 65 + i)]));

async function modelHost(t) {
  const ways = new Map();
  let release = null;
  const server = createServer((req, res) => {
    const name = decodeURIComponent(req.url.replace(/^\/files\//, ''));
    const body = BODIES.get(name);
    const way = ways.get(name) ?? 'whole';
    if (!body || way === 'missing') {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length });
    if (way !== 'held') return res.end(body);
    // Half now, the rest once the test lets it go.
    res.write(body.subarray(0, body.length / 2));
    new Promise((r) => (release = r)).then(() => res.end(body.subarray(body.length / 2)));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => {
    release?.();
    server.closeAllConnections();
    server.close();
  });
  const base = `http://127.0.0.1:${server.address().port}/files/`;
  return {
    table: NAMES.map((name) => ({ name, url: base + name, size: BODIES.get(name).length, sha256: createHash('sha256').update(BODIES.get(name)).digest('hex') })),
    serve: (name, way) => ways.set(name, way),
    release: () => release?.(),
  };
}

test('download the model with its progress, stop it, see a failure, install it and remove it', async (t) => {
  const host = await modelHost(t);
  const folders = tempFolders('sense');
  const table = join(folders.root, 'model-table.json');
  writeFileSync(table, JSON.stringify(host.table));
  const { page, errors } = await openPage(t, { folders, env: { QUENWICK_TEST_MODEL_TABLE: table } });
  await page.setViewportSize({ width: 1320, height: 1100 });
  await page.getByRole('heading', { name: 'Start a job' }).waitFor();
  await page.locator('.q-rail').getByRole('button', { name: /^Gemini key/ }).click();
  const section = page.locator('.q-sense');
  await section.getByRole('heading', { name: 'On-device picture model' }).waitFor();
  await section.getByText('Free · private · optional').waitFor();
  const download = section.getByRole('button', { name: 'Download the model (8 MB)' });
  await download.waitFor();
  if ((await page.evaluate(() => window.quenwick.invoke('sense_status'))).downloadBytes !== 7_500_000) {
    return t.skip('the program was built without QUENWICK_UPDATER_TEST_HOOKS, so it lists the real model');
  }
  await section.getByText("Once; the files are checked before they're used.").waitFor();
  await saveScreenshot(page, 'sense-offer.png');

  // Followed while it comes in, and stopped.
  host.serve('clip-vision.onnx', 'held');
  await download.click();
  await section.getByText('Downloading clip-vision.onnx… 1 MB of 8 MB').waitFor();
  assert.equal(await section.locator('progress').getAttribute('value'), '7');
  await saveScreenshot(page, 'sense-downloading.png');
  await section.getByRole('button', { name: 'Stop' }).click();
  host.release();
  await section.getByRole('alert').getByText('Stopped.', { exact: true }).waitFor();
  await download.waitFor();
  assert.equal(await section.locator('progress').count(), 0);
  const models = join(folders.config, 'com.brightfen.quenwick', 'models');
  assert.equal(existsSync(join(models, '.download-clip-vision.onnx')), false);

  // A host that lacks a file: its words in the warning line.
  host.serve('clip-vision.onnx', 'whole');
  host.serve('face-find.onnx', 'missing');
  await download.click();
  await section.getByRole('alert').getByText("Couldn't download face-find.onnx: the server said 404 Not Found.").waitFor();
  await saveScreenshot(page, 'sense-failed.png');

  // Then whole: installed, kept in the configuration folder, and removed again.
  host.serve('face-find.onnx', 'whole');
  await download.click();
  await section.getByText(/^Installed\. Quenwick finds keywords on this computer/).waitFor();
  await section.getByText(`CLIP ViT-B/32 (OpenAI), YuNet and SFace (OpenCV Zoo), ONNX Runtime. Kept in ${models}.`).waitFor();
  assert.equal(await section.getByRole('alert').count(), 0, 'the warning is cleared by the next press');
  assert.equal(await page.evaluate(() => window.quenwick.invoke('vision_version')), 'picture model');
  await saveScreenshot(page, 'sense-installed.png');
  await section.getByRole('button', { name: 'Remove the model' }).click();
  await download.waitFor();
  assert.equal(existsSync(models), false);
  assert.deepEqual(errors, []);
});

const ffmpeg = (...args) => execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...args]);

test('find the shots of a job of clips into their records, keeping a shot list they had, and get the model in the AI keywords step', async (t) => {
  const host = await modelHost(t);
  const folders = tempFolders('sense-shots');
  const table = join(folders.root, 'model-table.json');
  writeFileSync(table, JSON.stringify(host.table));
  const shoot = join(folders.home, 'shoot', 'Day 2');
  const previews = join(folders.home, 'Pictures', 'Quenwick', 'Delta clips', 'previews');
  mkdirSync(shoot, { recursive: true });
  mkdirSync(previews, { recursive: true });
  // Two high-speed clips (one cut from a test pattern to a still red frame) and a sound recording.
  const a = join(shoot, 'A001.mov');
  const b = join(shoot, 'B002.mov');
  ffmpeg('-f', 'lavfi', '-i', 'testsrc=s=96x64:r=120:d=1.5', '-f', 'lavfi', '-i', 'color=c=red:s=96x64:r=120:d=1.5', '-filter_complex', '[0:v][1:v]concat=n=2:v=1[v]', '-map', '[v]', '-c:v', 'mpeg4', a);
  ffmpeg('-f', 'lavfi', '-i', 'testsrc=s=96x64:r=120:d=2', '-c:v', 'mpeg4', b);
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', join(shoot, 'C003.wav'));
  const preview = {};
  for (const clip of [a, b]) {
    const jpg = join(previews, `${clip.split('/').pop()}_preview.jpg`);
    ffmpeg('-i', clip, '-frames:v', '1', jpg);
    preview[clip] = { path: jpg };
  }
  // B002 has a shot list Gemini wrote and approved keywords; the client spells one keyword its own way.
  const store = join(previews, 'quenwick-keywords.json');
  const gemini = [{ start: 0, end: 2, text: 'Gemini wrote this' }];
  writeFileSync(
    store,
    JSON.stringify({
      tags: { [b]: { keywords: ['river'], caption: 'A river.', headline: '', rating: 3, approved: true, written: true, error: '', shots: gemini } },
      previews: preview,
      brief: '',
      prompt: '',
      promptFrom: 'general',
      transcripts: {},
    }),
  );
  const config = join(folders.config, 'com.brightfen.quenwick');
  mkdirSync(config, { recursive: true });
  const terms = [{ preferred: 'High-speed', variants: ['high frame rate'] }, { preferred: 'Heron', variants: [] }];
  writeFileSync(join(config, 'clients.json'), JSON.stringify([{ name: 'Delta Films', vocabulary: { mode: 'suggest', terms } }]));

  const { page, server, errors } = await openPage(t, { folders, env: { QUENWICK_TEST_MODEL_TABLE: table } });
  await page.setViewportSize({ width: 1320, height: 1300 });
  const sent = [];
  page.on('request', (r) => {
    if (r.method() !== 'POST' || !r.url().endsWith('/bridge')) return;
    const m = JSON.parse(r.postData() ?? '{}');
    if (m.cmd === 'sense_shots') sent.push(m.args);
  });
  const jobFile = server.write(
    'Pictures/Quenwick/Delta clips/quenwick-job.json',
    JSON.stringify({ version: 1, folders: [shoot], job: 'Delta clips', client: 'Delta Films', outDir: previews, step: 0 }, null, 1),
  );
  page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(jobFile) : d.accept()));
  await page.getByRole('button', { name: 'Open a saved job…' }).click();
  await page.waitForFunction(() => document.title === 'Delta clips · Quenwick');
  await page.locator('.q-rail').getByRole('button', { name: /Keywords & captions/ }).click();

  // The model's compact section: no note of its files and no removal.
  const model = page.locator('.q-sense-compact');
  await model.getByRole('heading', { name: 'On-device picture model' }).waitFor();
  const download = model.getByRole('button', { name: 'Download the model (8 MB)' });
  await download.waitFor();
  if ((await page.evaluate(() => window.quenwick.invoke('sense_status'))).downloadBytes !== 7_500_000) {
    return t.skip('the program was built without QUENWICK_UPDATER_TEST_HOOKS, so it lists the real model');
  }

  // The sound recording is no clip to find shots in.
  const shots = page.locator('.q-sense').filter({ has: page.getByRole('heading', { name: 'Shot lists on this computer' }) });
  await shots.getByText('No Gemini needed').waitFor();
  const find = shots.getByRole('button', { name: 'Find shots in 2 clips' });
  await find.waitFor();
  assert.match(await shots.textContent(), /high frame rate and clipped sound\. The shot lists go into the editor exports as markers\./);
  await find.click();
  const saved = await savedJson(store, (s) => s.tags[a]?.shots?.length > 0 && s.tags[b]?.keywords?.includes('High-speed'));

  // One call a clip, each with the length the clip scan read and the client's words.
  assert.deepEqual(
    sent.map((x) => x.clips.map((c) => [c.path, Math.round(c.duration * 10) / 10])),
    [[[a, 3]], [[b, 2]]],
  );
  assert.ok(sent.every((x) => JSON.stringify(x.words) === JSON.stringify(['High-speed', 'Heron'])));
  // A001: keywords from its shots in the client's spelling, and a shot list of its own.
  const recA = saved.tags[a];
  assert.ok(recA.keywords.includes('High-speed') && !recA.keywords.includes('high frame rate'), recA.keywords.join(', '));
  assert.ok(recA.shots.every((s) => /^(static shot|pan|tilt|push in|pull out|handheld|shot)( · |$)/.test(s.text) && s.end > s.start), JSON.stringify(recA.shots));
  assert.equal(recA.approved, false);
  // B002: its shot list kept; its keywords grew, so they wait for approval and writing again.
  const recB = saved.tags[b];
  assert.deepEqual(recB.shots, gemini);
  assert.equal(recB.keywords[0], 'river');
  assert.equal(recB.caption, 'A river.');
  assert.equal(recB.rating, 3);
  assert.equal(recB.approved, false);
  assert.equal(recB.written, false);

  const bar = page.locator('.q-status');
  await bar.getByRole('button', { name: 'Activity log' }).click();
  await page.getByRole('region', { name: 'Activity log' }).getByText('Shot lists found on this computer for 2 of 2 clips.', { exact: true }).waitFor();
  await bar.getByRole('button', { name: 'Hide log' }).click();
  const result = page.locator(`[data-testid="tag-result"][data-path="${b}"]`);
  await result.getByText('0.0–2.0 s: Gemini wrote this').waitFor();
  await result.getByRole('list', { name: 'Keywords' }).getByText('High-speed').waitFor();
  // The step's Undo takes the whole run back, and Redo brings it again.
  await page.getByRole('button', { name: 'Undo', exact: true }).click();
  await page.locator('.q-toasts').getByText('Undone').waitFor();
  await result.getByLabel('Approved').and(page.locator(':checked')).waitFor();
  assert.deepEqual(await result.getByRole('list', { name: 'Keywords' }).locator('li').allTextContents(), ['river×']);
  await page.getByRole('button', { name: 'Redo', exact: true }).click();
  await result.getByRole('list', { name: 'Keywords' }).getByText('High-speed').waitFor();
  assert.equal(await result.getByLabel('Approved').isChecked(), false);
  await page.evaluate(() => document.getElementById('shots-heading').scrollIntoView());
  await saveScreenshot(page, 'sense-shot-lists.png');

  // The model downloaded from the step: the step learns the picture model is in use.
  await model.scrollIntoViewIfNeeded();
  await download.click();
  await model.getByText(/^Installed\. Quenwick finds keywords on this computer/).waitFor();
  assert.equal(await model.getByRole('button', { name: 'Remove the model' }).count(), 0);
  assert.equal(await model.getByText(/Kept in/).count(), 0);
  await shots.getByText(/clipped sound, and keywords for each shot from the picture model\./).waitFor();
  await page.evaluate(() => document.getElementById('sense-heading').scrollIntoView());
  await saveScreenshot(page, 'sense-step-installed.png');
  assert.deepEqual(errors, []);
});
