// The on-device model's section on the settings screen in Chromium against the real back end,
// with a loopback stand-in of the model's hosts (the program must be built with the test hooks,
// which let QUENWICK_TEST_MODEL_TABLE name the files, their addresses and digests).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, saveScreenshot, tempFolders } from '../harness.mjs';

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
