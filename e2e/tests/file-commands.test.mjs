// The file, report and link commands the page uses everywhere, over the bridge to the real back end.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { openPage } from '../harness.mjs';

// Calls a command; answers { ok } or { err } so that refusals can be compared as texts.
function caller(page) {
  return (cmd, args) =>
    page.evaluate(([c, a]) => window.quenwick.invoke(c, a).then((ok) => ({ ok }), (err) => ({ err })), [cmd, args]);
}

test('text files are read, written and tested through the bridge, within their types', async (t) => {
  const { page, server } = await openPage(t);
  const call = caller(page);
  const track = server.write('Day 1/track.GPX', '<gpx>é</gpx>');

  assert.deepEqual(await call('file_exists', { path: track }), { ok: true });
  assert.deepEqual(await call('file_exists', { path: join(server.folders.home, 'nothing.gpx') }), { ok: false });
  assert.deepEqual(await call('read_text_file', { path: track }), { ok: '<gpx>é</gpx>' });
  assert.deepEqual(await call('read_text_file', { path: server.write('x.exe', 'MZ') }), {
    err: "Quenwick doesn't handle .exe files here.",
  });
  assert.deepEqual(await call('read_file_base64', { path: track }), { ok: Buffer.from('<gpx>é</gpx>').toString('base64') });

  const csv = join(server.folders.home, 'exports', 'list.csv');
  assert.deepEqual(await call('write_text_file', { path: csv, contents: 'a,b\r\n' }), { ok: null });
  assert.equal(readFileSync(csv, 'utf8'), 'a,b\r\n');
  assert.deepEqual(await call('write_text_file', { path: 'list.csv', contents: 'x' }), { err: 'Not a full file path: list.csv' });
});

test('links open only where they may, and a new job gets its work folder proposed', async (t) => {
  const { page, server } = await openPage(t);
  const call = caller(page);
  assert.deepEqual(await call('open_url', { url: 'http://example.com/' }), { err: 'Only https links can be opened.' });
  const site = await call('open_site', { url: 'https://elsewhere.example/' });
  assert.match(site.err, /^Only .+ pages can be opened from here\.$/);
  const mail = await call('open_problem_report', { url: 'mailto:someone@example.com?subject=x' });
  assert.match(mail.err, /^Only a report to .+ can be opened\.$/);

  const proposed = await call('default_work_dir', { job: '  .Okavango: day/2  ' });
  assert.ok(proposed.ok.startsWith(server.folders.home), proposed.ok);
  assert.ok(proposed.ok.endsWith('/Quenwick/Okavango- day-2'), proposed.ok);
  assert.deepEqual(await call('print_report', { path: server.write('report.html', '<p>') }), {
    err: 'Couldn\'t open the report for printing: Reports open in their own window only in the desktop program.',
  });
});
