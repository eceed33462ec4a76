// Commands, their errors and events, from the page's bridge to the real back end and back.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, openWindow } from '../harness.mjs';

test('a command round trip and window-shell calls', async (t) => {
  const { page } = await openPage(t);
  assert.deepEqual(await page.evaluate(() => window.quenwick.invoke('take_opened_files')), []);
  assert.deepEqual(await page.evaluate(() => window.quenwick.app.info()), {
    name: 'Quenwick',
    version: '0.9.3',
    identifier: 'com.brightfen.quenwick',
    shellVersion: '1',
  });
  await page.evaluate(() => window.quenwick.windows.setTitle('Day 1 · Quenwick'));
  assert.equal(await page.title(), 'Day 1 · Quenwick');
  assert.equal(await page.evaluate(() => window.quenwick.windowLabel()), 'main');
});

test('an error text arrives unchanged', async (t) => {
  const { page, server } = await openPage(t);
  const failure = (cmd, args) =>
    page.evaluate(([c, a]) => window.quenwick.invoke(c, a).then(() => 'resolved', (e) => ({ type: typeof e, text: e })), [cmd, args]);
  assert.deepEqual(await failure('nope_nope', {}), { type: 'string', text: 'Command nope_nope not found' });

  // The same text the back end answers directly, byte for byte.
  const direct = await fetch(`${server.origin}/bridge`, {
    method: 'POST',
    headers: { 'X-Quenwick-Token': server.token },
    body: JSON.stringify({ kind: 'invoke', cmd: 'load_app_file', args: {} }),
  }).then((r) => r.json());
  assert.equal(typeof direct.err, 'string');
  assert.deepEqual(await failure('load_app_file', {}), { type: 'string', text: direct.err });
  assert.equal(await page.evaluate(() => window.quenwick.errorText(new Error('Failed to fetch'))), 'Failed to fetch');
});

test('events reach every window, or only the one they are for', async (t) => {
  const { page, context, server } = await openPage(t);
  const job = await openWindow(context, server, 'job-e2e1');
  for (const p of [page, job]) {
    await p.evaluate(async () => {
      window.__seen = [];
      await window.quenwick.listen('job-saved', (payload) => window.__seen.push(payload));
    });
  }
  await job.evaluate(() => window.quenwick.emit('job-saved', { n: 1 }));
  await page.evaluate(() => window.quenwick.emit('job-saved', { n: 2 }, 'job-e2e1'));
  // A window's events arrive in the order they were sent: once the main window has the event
  // sent to every window after the targeted one, the targeted one would have come before it.
  await page.evaluate(() => window.quenwick.emit('job-saved', { n: 3 }));
  await job.waitForFunction(() => window.__seen.some((p) => p.n === 3));
  assert.deepEqual(await job.evaluate(() => window.__seen), [{ n: 1 }, { n: 2 }, { n: 3 }]);
  await page.waitForFunction(() => window.__seen.some((p) => p.n === 3));
  assert.deepEqual(await page.evaluate(() => window.__seen), [{ n: 1 }, { n: 3 }], 'the targeted event went to job-e2e1 only');
});

test('a window without the bridge is refused', async (t) => {
  const { server } = await openPage(t);
  const reply = await fetch(`${server.origin}/bridge`, {
    method: 'POST',
    headers: { 'X-Quenwick-Token': server.token },
    body: JSON.stringify({ kind: 'invoke', cmd: 'take_opened_files', args: {}, window: 'report-1' }),
  }).then((r) => r.json());
  assert.deepEqual(reply, { err: 'This window has no command bridge.' });
});

test('the page asks the back end to end, and it runs its exit', async (t) => {
  const { page, server } = await openPage(t);
  await page.evaluate(() => window.quenwick.app.exit());
  const { code } = await server.exited;
  assert.equal(code, 0);
});
