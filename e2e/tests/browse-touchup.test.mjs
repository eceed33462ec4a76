// The browse view and touch-up against the real back end and the real development helper: a job
// of DNGs the tests make (and one file named like a DNG that no decoder opens) is browsed, a
// picture is touched up with a slider, Auto, a crop, a turn and a white-balance spot picked on the
// cropped render, the settings land in the job file, the grid shows the developed thumbnail, the
// settings are pasted onto another picture without the crop, and JPEGs are exported with the
// raw's metadata, which ExifTool reads back.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { openPage, saveScreenshot, savedJson, tempFolders, until } from '../harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const stillsTool = resolve(here, '..', '..', 'build', 'libs', 'rawdecode', 'quenwick_test_stills');
const helper = resolve(here, '..', '..', 'build', 'src', 'resources', 'vision', 'quenwick-vision');

// Where the developer shows a point of the whole picture on the render of a turn (degrees) and a
// crop: the inverse of its sampling, which turns about the centre and enlarges to fill.
function onRender(p, degrees, crop, aspect) {
  const a = (degrees * Math.PI) / 180;
  const cs = Math.cos(a);
  const sn = Math.sin(a);
  const fill = Math.max(Math.abs(cs) + Math.abs(sn) / aspect, Math.abs(cs) + aspect * Math.abs(sn));
  const dx = p.x * aspect - aspect / 2;
  const dy = p.y - 0.5;
  const ox = (fill * (cs * dx + sn * dy) + aspect / 2) / aspect;
  const oy = fill * (-sn * dx + cs * dy) + 0.5;
  return { x: (ox - crop.x) / crop.w, y: (oy - crop.y) / crop.h };
}

// The size in pixels of a crop on a 480×320 picture: the developer widens it to whole pixels.
const cropped = (c) => [Math.ceil((c.x + c.w) * 480) - Math.floor(c.x * 480), Math.ceil((c.y + c.h) * 320) - Math.floor(c.y * 320)];

// The arguments of the page's calls of one command, as the host received them.
function callsOf(page, origin, cmd) {
  const seen = [];
  page.on('request', (r) => {
    if (r.method() !== 'POST' || r.url() !== `${origin}/bridge`) return;
    try {
      const m = JSON.parse(r.postData() ?? '');
      if (m.cmd === cmd) seen.push(m.args);
    } catch {
      // not a bridge call
    }
  });
  return seen;
}

test('browsing a job of raws, touching one up and exporting JPEGs', async (t) => {
  if (!existsSync(stillsTool) || !existsSync(helper)) return t.skip(`build first: ${stillsTool} and ${helper} are needed`);
  const folders = tempFolders('browse');
  const dir = join(folders.home, 'shoot', 'Dunes');
  mkdirSync(dir, { recursive: true });
  const dngs = ['DNG_0001.DNG', 'DNG_0002.DNG', 'DNG_0003.DNG'].map((n) => join(dir, n));
  for (const p of dngs) execFileSync(stillsTool, [p, '--size', '480', '320', '--preview', '480', '320']);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-DateTimeOriginal=2024:06:02 05:41:07', '-XMP-dc:Creator=Ana Lund', ...dngs]);
  // The third raw's keyword lives in its XMP sidecar only.
  execFileSync('exiftool', ['-q', '-o', join(dir, 'DNG_0003.xmp'), '-XMP-dc:Subject=dune crest', dngs[2]]);
  const broken = join(dir, 'BROKEN.DNG');
  writeFileSync(broken, 'not a raw file at all');
  const work = join(folders.home, 'Pictures', 'Quenwick', 'Dunes');
  mkdirSync(work, { recursive: true });
  const jobFile = join(work, 'quenwick-job.json');
  const ownCrop = { x: 0.1, y: 0.1, w: 0.8, h: 0.8 };
  const doc = { version: 1, edits: { [dngs[1]]: { crop: ownCrop } }, folders: [dir], job: 'Dunes', outDir: join(work, 'previews'), exportDir: join(work, 'exports'), step: 0 };
  writeFileSync(jobFile, JSON.stringify(doc, null, 1));
  const out = join(folders.home, 'Exports', 'Dunes JPEGs');

  const { page, server, errors } = await openPage(t, { folders });
  await page.setViewportSize({ width: 1400, height: 900 });
  const neutralCalls = callsOf(page, server.origin, 'develop_neutral');
  const renderCalls = callsOf(page, server.origin, 'develop_render');
  let answer = jobFile;
  page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(answer) : d.accept()));
  await page.getByRole('button', { name: 'Open a saved job…' }).click();
  await page.waitForFunction(() => document.title === 'Dunes · Quenwick');
  await page.locator('.q-rail').getByRole('button', { name: /^Browse, map/ }).click();
  const grid = page.getByRole('list', { name: 'Pictures' });
  await grid.getByRole('button', { name: 'BROKEN.DNG' }).waitFor();
  await until('the previews of the raws in the grid', () => page.locator('img.q-browse-thumb').count().then((n) => n >= 3));

  // Touch up the first picture: its render arrives through the asset scheme.
  await grid.getByRole('button', { name: 'DNG_0001.DNG' }).dblclick();
  const dialog = page.getByRole('dialog', { name: 'DNG_0001.DNG' });
  await dialog.getByText('2 of 4').waitFor();
  const render = dialog.getByTestId('touchup-render');
  const rendered = (w, h) =>
    until(`a ${w}×${h} render`, () => render.evaluate((img, [w, h]) => img.complete && img.naturalWidth === w && img.naturalHeight === h, [w, h]));
  await rendered(480, 320);

  // A slider: a draft at once, then the full render, and the setting in the job file.
  const before = renderCalls.length;
  await dialog.getByRole('slider', { name: 'Exposure' }).fill('0.5');
  await dialog.locator('output[for="q-touchup-exposure"]').filter({ hasText: '+0.50 EV' }).waitFor();
  await until('a draft and then a full render', () => {
    const mine = renderCalls.slice(before);
    return mine.some((c) => c.draft) && mine.at(-1)?.draft === false && mine.at(-1).params.exposure === 0.5;
  });
  await savedJson(jobFile, (j) => j.edits?.[dngs[0]]?.exposure === 0.5);

  // Auto proposes the tone; the white balance stays as it was (none) and the exposure is Auto's.
  await dialog.getByRole('button', { name: 'Auto', exact: true }).click();
  const auto = await savedJson(jobFile, (j) => j.edits?.[dngs[0]]?.vibrance === 0.12);
  assert.equal(auto.edits[dngs[0]].temp, undefined);
  assert.ok(Math.abs(auto.edits[dngs[0]].exposure) <= 1.5, JSON.stringify(auto.edits));

  // A crop drawn on the whole picture in crop mode, then a turn of 6°.
  await dialog.getByRole('button', { name: 'Crop…' }).click();
  await dialog.getByRole('button', { name: 'Done cropping' }).waitFor();
  const picture = dialog.getByTestId('touchup-picture');
  const box = await picture.boundingBox();
  await page.mouse.move(box.x + box.width * 0.25, box.y + box.height * 0.2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5, { steps: 4 });
  await page.mouse.move(box.x + box.width * 0.75, box.y + box.height * 0.8, { steps: 4 });
  await page.mouse.up();
  await saveScreenshot(page, 'browse-touchup-cropping.png');
  const withCrop = await savedJson(jobFile, (j) => j.edits?.[dngs[0]]?.crop);
  const crop = withCrop.edits[dngs[0]].crop;
  const [cw, ch] = cropped(crop);
  for (const [k, v] of Object.entries({ x: 0.25, y: 0.2, w: 0.5, h: 0.6 })) assert.ok(Math.abs(crop[k] - v) < 0.01, JSON.stringify(crop));
  // Escape leaves crop mode first; the screen stays open and renders the crop.
  await page.keyboard.press('Escape');
  await dialog.getByRole('button', { name: 'Crop…' }).waitFor();
  await rendered(cw, ch);
  await dialog.getByRole('slider', { name: 'Straighten' }).fill('6');
  await savedJson(jobFile, (j) => j.edits?.[dngs[0]]?.straighten === 6);
  await until('the full render of the turn', () => renderCalls.at(-1)?.draft === false && renderCalls.at(-1).params.straighten === 6);
  await rendered(cw, ch);

  // White balance from a spot on the cropped, turned render: a click beside the picture does
  // nothing and keeps pick mode; the click on it is sent as the point of the whole picture.
  await dialog.getByRole('button', { name: 'White balance from a spot' }).click();
  const shownBox = await picture.boundingBox();
  await page.mouse.click(shownBox.x - 12, shownBox.y + shownBox.height / 2);
  await dialog.getByRole('button', { name: 'Click something white or grey…' }).waitFor();
  assert.equal(neutralCalls.length, 0);
  const whole = { x: 0.42, y: 0.55 };
  const at = onRender(whole, 6, crop, 480 / 320);
  await page.mouse.click(shownBox.x + at.x * shownBox.width, shownBox.y + at.y * shownBox.height);
  await until('the white balance asked for', () => neutralCalls.length === 1);
  const sent = neutralCalls[0];
  assert.ok(Math.abs(sent.x - whole.x) < 0.006 && Math.abs(sent.y - whole.y) < 0.006, JSON.stringify({ sent, whole }));
  assert.equal(sent.path, dngs[0]);
  const balanced = await savedJson(jobFile, (j) => Number.isInteger(j.edits?.[dngs[0]]?.temp));
  assert.ok(Number.isInteger(balanced.edits[dngs[0]].tint), JSON.stringify(balanced.edits[dngs[0]]));
  await dialog.getByRole('button', { name: 'White balance from a spot' }).waitFor();
  await rendered(cw, ch);
  await saveScreenshot(page, 'browse-touchup-crop.png');
  // Holding B shows the picture as shot.
  await page.keyboard.down('b');
  await dialog.getByText('Before', { exact: true }).waitFor();
  await page.keyboard.up('b');
  await dialog.getByText('Before', { exact: true }).waitFor({ state: 'detached' });
  await rendered(cw, ch);

  // The picture the developer can't open says so, with every control off; Escape closes the screen.
  await page.keyboard.press('ArrowLeft');
  const cant = page.getByRole('dialog', { name: 'BROKEN.DNG' });
  await cant.getByText("This file can't be touched up.").waitFor();
  await cant.getByText(/^This computer can't develop this file/).waitFor();
  await cant.getByText('Picking, stars, keywords and the map still work for it.').waitFor();
  assert.equal(await cant.getByRole('button', { name: 'Auto', exact: true }).isDisabled(), true);
  assert.equal(await cant.getByRole('slider', { name: 'Exposure' }).isDisabled(), true);
  await page.keyboard.press('Escape');
  await cant.waitFor({ state: 'detached' });

  // The grid shows the developed thumbnail of the touched-up picture.
  const first = grid.getByRole('button', { name: 'DNG_0001.DNG' });
  await first.locator('img[data-developed="yes"]').waitFor();
  await first.getByTitle('Touched up').waitFor();

  // Copy its settings and paste them onto the second picture, which had a crop of its own.
  await first.click();
  await page.getByRole('button', { name: 'Copy touch-up' }).click();
  await page.getByRole('button', { name: 'Copied ✓' }).waitFor();
  await grid.getByRole('button', { name: 'DNG_0002.DNG' }).click();
  await page.getByRole('button', { name: 'Paste touch-up' }).click();
  await page.getByText('Touch-up pasted to 1 picture').waitFor();
  const pasted = await savedJson(jobFile, (j) => j.edits?.[dngs[1]]?.vibrance === 0.12);
  const { crop: _, ...rest } = balanced.edits[dngs[0]];
  assert.deepEqual(pasted.edits[dngs[1]], { ...rest, crop: ownCrop });
  await until('the second picture developed in the grid', () => grid.getByRole('button', { name: 'DNG_0002.DNG' }).locator('img[data-developed="yes"]').count());
  await saveScreenshot(page, 'browse-grid.png');

  // Export the three raws: the summary, the files and their metadata.
  answer = out;
  await page.getByRole('button', { name: 'DNG_0001.DNG' }).click();
  await page.getByRole('button', { name: 'DNG_0002.DNG' }).click({ modifiers: ['Control'] });
  await page.getByRole('button', { name: 'DNG_0003.DNG' }).click({ modifiers: ['Control'] });
  await page.getByTestId('browse-count').filter({ hasText: '3 pictures selected' }).waitFor();
  await page.getByRole('button', { name: 'Export JPEG…' }).click();
  await page.locator('.q-browse-export').filter({ hasText: `3 JPEGs exported to ${out}Show in file manager` }).waitFor();
  assert.deepEqual(readdirSync(out).sort(), ['DNG_0001.jpg', 'DNG_0002.jpg', 'DNG_0003.jpg']);
  const read = ['-j', '-n', '-Make', '-Model', '-DateTimeOriginal', '-XMP-dc:Creator', '-XMP-dc:Subject', '-Orientation', '-ImageWidth', '-ImageHeight'];
  const tags = JSON.parse(execFileSync('exiftool', [...read, ...readdirSync(out).sort().map((n) => join(out, n))], { encoding: 'utf8' }));
  for (const tag of tags) {
    assert.equal(tag.Make, 'Quenwick');
    assert.equal(tag.Model, 'Test DNG');
    assert.equal(tag.DateTimeOriginal, '2024:06:02 05:41:07');
    assert.equal(tag.Creator, 'Ana Lund');
    assert.equal(tag.Orientation, 1);
  }
  assert.deepEqual(tags.map((g) => g.Subject ?? null), [null, null, 'dune crest']);
  // Each picture at full size with its own crop; the untouched one whole.
  assert.deepEqual(tags.map((g) => [g.ImageWidth, g.ImageHeight]), [cropped(crop), [384, 256], [480, 320]]);
  assert.deepEqual(errors, []);
});
