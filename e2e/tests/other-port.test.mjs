// A page served from another port of 127.0.0.1 (any local user can run one) is the same
// *site* to the browser as the page of the loopback host: it must get no token and make no
// bridge call run.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';
import { openPage, saveScreenshot } from '../harness.mjs';

function otherPortPage(html) {
  return new Promise((resolve) => {
    const server = createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(html);
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

test('a page of another local port gets no token and runs no bridge call', async (t) => {
  const { page, context, server } = await openPage(t);
  // The user's own page is open and has loaded a local file: whatever it was given is in the browser now.
  const inside = server.write('Pictures/notes.txt', 'in scope');
  assert.equal(await page.evaluate((p) => fetch(window.quenwick.assetUrl(p)).then((r) => r.status), inside), 200);

  const written = join(server.folders.home, 'pwned.txt');
  const call = JSON.stringify({ kind: 'invoke', cmd: 'write_text_file', args: { path: written, contents: 'x' } });
  const evil = await otherPortPage(`<!doctype html><title>Another port</title><body><h1>Another port</h1><pre id="out"></pre>
<form id="f" method="POST" action="${server.origin}/bridge" enctype="text/plain" target="sink">
  <input name='${call.slice(0, -1)},"x":"' value='"}'></form><iframe name="sink"></iframe>
<script>
  window.results = (async () => {
    const out = {};
    out.cookie = document.cookie;
    // A simple request needs no preflight: text/plain, no header of ours.
    try {
      await fetch('${server.origin}/bridge', { method: 'POST', mode: 'no-cors', body: ${JSON.stringify(call)} });
      out.fetch = 'sent';
    } catch (e) { out.fetch = String(e); }
    // Sending our header needs a preflight the host never answers.
    try {
      const r = await fetch('${server.origin}/bridge', { method: 'POST', headers: { 'X-Quenwick-Token': 'guess' }, body: ${JSON.stringify(call)} });
      out.withHeader = r.status;
    } catch (e) { out.withHeader = 'refused'; }
    out.script = await new Promise((done) => {
      const s = document.createElement('script');
      s.src = '${server.origin}/assets/none.js';
      s.onload = () => done('loaded');
      s.onerror = () => done('refused');
      document.head.append(s);
    });
    out.image = await new Promise((done) => {
      const img = new Image();
      img.onload = () => done('loaded');
      img.onerror = () => done('refused');
      img.src = '${server.origin}/asset/localhost/' + encodeURIComponent(${JSON.stringify(inside)});
    });
    // The form's answer lands in the frame: once it has, the host has had the call.
    const answered = new Promise((done) => (document.querySelector('iframe[name=sink]').onload = done));
    document.getElementById('f').submit();
    await answered;
    document.getElementById('out').textContent = JSON.stringify(out, null, 2);
    return out;
  })();
</script>`);
  t.after(() => evil.close());

  const other = await context.newPage();
  await other.goto(`http://127.0.0.1:${evil.address().port}/`);
  const results = await other.evaluate(() => window.results);
  await saveScreenshot(other, 'other-port-page.png');

  assert.equal(results.cookie, '', 'no cookie of the host reaches the other page');
  assert.equal(results.withHeader, 'refused');
  assert.equal(results.script, 'refused');
  assert.equal(results.image, 'refused');
  const cookies = await context.cookies();
  assert.deepEqual(cookies.filter((c) => c.name.includes('quenwick')), [], 'the host set no cookie at all');
  // Every call of the other page has been answered (its form's last), so one that ran would have written.
  assert.equal(existsSync(written), false, 'no bridge call ran');

  // The user's own page still works.
  await page.evaluate((p) => window.quenwick.invoke('write_text_file', { path: p, contents: 'mine' }), join(server.folders.home, 'mine.txt'));
  assert.equal(existsSync(join(server.folders.home, 'mine.txt')), true);
});

test('the page runs only its own scripts, none from the local-file route', async (t) => {
  const { page, server } = await openPage(t);
  const script = server.write('Downloads/card.js', 'window.__ran = true;');
  const outcome = await page.evaluate(
    (src) =>
      new Promise((done) => {
        const s = document.createElement('script');
        s.src = src;
        s.onload = () => done(window.__ran ? 'ran' : 'loaded');
        s.onerror = () => done(window.__ran ? 'ran' : 'refused');
        document.head.append(s);
      }),
    await page.evaluate((p) => window.quenwick.assetUrl(p), script),
  );
  assert.equal(outcome, 'refused');
  assert.equal(await page.evaluate(() => window.__ran ?? false), false);
});
