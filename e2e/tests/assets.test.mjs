// Local files through the asset address: inside the scope served, everything else refused.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { openPage, PATIENCE_MS } from '../harness.mjs';

test('a file in scope is served and one outside is refused', async (t) => {
  const { page, server } = await openPage(t);
  const inside = server.write('Pictures/card 1/#1 notes.txt', 'in scope');
  execFileSync('mkfifo', [join(server.folders.home, 'pipe.jpg')]);
  symlinkSync('/etc/passwd', join(server.folders.home, 'passwd-link.txt'));

  // A host that waited on a FIFO would never answer: the test ends after PATIENCE_MS instead.
  const load = (path) =>
    page.evaluate(async ([p, patience]) => {
      const r = await fetch(window.quenwick.assetUrl(p), { signal: AbortSignal.timeout(patience) });
      return { status: r.status, text: await r.text(), csp: r.headers.get('content-security-policy') };
    }, [path, PATIENCE_MS]);

  const served = await load(inside);
  assert.equal(served.status, 200);
  assert.equal(served.text, 'in scope');
  assert.match(served.csp, /^default-src 'none'/);

  const outside = await load('/etc/passwd');
  assert.equal(outside.status, 403);
  assert.equal(outside.text.trim(), 'This file is outside the folders the page may load: /etc/passwd');
  assert.equal((await load(join(server.folders.home, 'passwd-link.txt'))).status, 403, 'a link out of the scope');
  assert.equal((await load(`${server.folders.home}/../../../etc/passwd`)).status, 400, 'a ".." path');
  assert.equal((await load(join(server.folders.home, 'missing.jpg'))).status, 404);

  // Nothing ever writes into the FIFO: an answer at all means the host didn't wait on it.
  const fifo = await load(join(server.folders.home, 'pipe.jpg'));
  assert.equal(fifo.status, 403);
  assert.match(fifo.text, /^Not a regular file/);
});

test('an image in scope shows in the page', async (t) => {
  const { page, server } = await openPage(t);
  // A 1×1 PNG.
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
  const path = server.write('Pictures/dot.png', png);
  const size = await page.evaluate(
    (p) =>
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
        img.onerror = () => resolve('refused');
        img.src = window.quenwick.assetUrl(p);
      }),
    path,
  );
  assert.equal(size, '1x1');
});
