// The page served by the loopback host, through its own bridge module.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, saveScreenshot, tempFolders } from '../harness.mjs';
import { join } from 'node:path';
import { mkdirSync, writeFileSync } from 'node:fs';

test('the page loads and takes the GPX files the program was opened with', async (t) => {
  const folders = tempFolders('page');
  mkdirSync(join(folders.home, 'tracks'), { recursive: true });
  const track = join(folders.home, 'tracks', 'Day 1.GPX');
  writeFileSync(track, '<gpx/>');
  const notes = join(folders.home, 'tracks', 'notes.txt');
  writeFileSync(notes, 'x');
  const { page, errors, calls } = await openPage(t, { folders, files: [track, notes] });

  await page.getByText('Quenwick').first().waitFor();
  assert.equal(await page.title().then((t) => t.includes('Quenwick')), true);
  // The page takes the opened files when it starts: afterwards the list is empty.
  await calls.answered('take_opened_files');
  assert.deepEqual(await page.evaluate(() => window.quenwick.invoke('take_opened_files')), []);
  // It reads the track the program handed it (never the text file) and logs that it holds no timed points.
  await page.getByText('1 log entry').waitFor();
  await saveScreenshot(page, 'serve-page.png');
  assert.deepEqual(errors, []);
});

test('the page runs under its content security policy', async (t) => {
  const { page, server } = await openPage(t);
  // The host keeps no cookie: the page's entry needs the token in its address.
  const response = await page.request.get(server.address);
  const csp = response.headers()['content-security-policy'];
  // Local files share the page's origin here: scripts only from the page's own folder.
  assert.match(csp, new RegExp(`script-src http://127\\.0\\.0\\.1:${server.port}/assets/ http://localhost:${server.port}/assets/;`));
  assert.match(csp, /connect-src 'self' https:;/);
  const inline = await page.evaluate(async () => {
    const s = document.createElement('script');
    s.textContent = 'window.__inline = 1';
    // An inline script runs as it is put in the page, or never.
    document.head.append(s);
    return window.__inline;
  });
  assert.equal(inline, undefined, 'inline script must not run');
});

test('a window shows its frame before the page\'s script has run, and the page takes it away once drawn', async (t) => {
  const { page, browser, server, errors } = await openPage(t);
  await page.getByRole('navigation', { name: 'Job' }).waitFor();
  assert.equal(await page.locator('#q-boot').count(), 0);
  // Before any script runs (here: none ever does), the rail with the product's name is there.
  const early = await (await browser.newContext({ javaScriptEnabled: false })).newPage();
  await early.setViewportSize({ width: 1040, height: 680 });
  await early.goto(server.address);
  const rail = await early.locator('.q-boot-rail').boundingBox();
  assert.ok(rail && rail.width > 200 && rail.height === 680, JSON.stringify(rail));
  assert.equal(await early.locator('.q-boot-brand').innerText(), 'Quenwick');
  await saveScreenshot(early, 'page-before-script.png');
  assert.deepEqual(errors, []);
});
