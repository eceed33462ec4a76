// The offload queue through the page's bridge against the real back end and engine: two cards
// queued, the first copied to two drives and verified, the second refused at preparation; the
// events arrive in the runner's order and the first card ends safe to format.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { openPage, tempFolders } from '../harness.mjs';

test('two queued cards: one offloaded and verified, one refused', async (t) => {
  const folders = tempFolders('offload');
  const media = join(folders.root, 'media');
  const put = (rel, text) => {
    mkdirSync(join(media, rel, '..'), { recursive: true });
    writeFileSync(join(media, rel), text);
  };
  for (const card of ['CARD', 'CARD2']) {
    put(`${card}/DCIM/100CAM/A001.JPG`, `picture on ${card}`);
    put(`${card}/DCIM/100CAM/A002.JPG`, 'x'.repeat(50_000));
  }
  for (const drive of ['Master', 'Backup']) mkdirSync(join(media, drive), { recursive: true });
  const volume = (name, device) => ({
    mount: join(media, name), device, physical: true, fsType: 'ext4', volumeId: `uuid:${name}`, free: 100_000_000_000,
  });
  const table = join(folders.root, 'volumes.json');
  writeFileSync(table, JSON.stringify([volume('CARD', 'disk:card'), volume('CARD2', 'disk:card2'),
    volume('Master', 'disk:m'), volume('Backup', 'disk:b')]));

  const { page } = await openPage(t, { folders, env: { QUENWICK_TEST_VOLUMES: table } });
  await page.evaluate(async () => {
    window.__events = [];
    for (const name of ['offload-queue', 'offload-progress', 'offload-done'])
      await window.quenwick.listen(name, (payload) => window.__events.push([name, payload]));
  });
  const invoke = (cmd, args) => page.evaluate(([c, a]) => window.quenwick.invoke(c, a), [cmd, args]);
  const check = await invoke('offload_check_card', { path: join(media, 'CARD') });
  const dests = [join(media, 'Master', 'Day 1'), join(media, 'Backup', 'Day 1')];
  const start = (source, fingerprint) => ({
    source, dests, rollPath: 'Day 1', fingerprint, algorithm: 'xxh64', fullVerify: true,
    minCopies: null, comment: null, cardLabel: null, evidence: null,
  });
  const queued = await invoke('offload_queue_add', { items: [
    { key: 'a', label: 'A001', start: start(join(media, 'CARD'), check.identity.fingerprint) },
    { key: 'b', label: 'B001', start: start(join(media, 'CARD2'), check.identity.fingerprint) },
  ] });
  assert.deepEqual(queued.entries.map((e) => e.state), ['waiting', 'waiting']);
  await page.waitForFunction(() => window.__events.length === 1);
  assert.equal(await invoke('offload_queue_start', {}), null);
  await page.waitForFunction(() => window.__events.slice(1).some(([n, p]) => n === 'offload-queue' && !p.running), null, { timeout: 60_000 });

  const events = (await page.evaluate(() => window.__events)).slice(1);
  const order = events.map(([n]) => n).filter((n, i, all) => n !== 'offload-progress' || all[i - 1] !== n);
  assert.deepEqual(order, ['offload-queue', 'offload-queue', 'offload-progress', 'offload-done',
    'offload-queue', 'offload-queue', 'offload-queue']);
  const queues = events.filter(([n]) => n === 'offload-queue').map(([, p]) => p);
  assert.deepEqual(queues.map((q) => q.entries.map((e) => e.state)),
    [['running', 'waiting'], ['running', 'waiting'], ['done', 'running'], ['done', 'failed'], ['done', 'failed']]);
  assert.equal(queues[3].entries[1].error, 'The card has changed since it was checked. Check it again before copying.');
  const [, done] = events.find(([n]) => n === 'offload-done');
  assert.equal(done.row.status, 'done');
  assert.equal(done.row.safe, true, JSON.stringify(done.row.notSafeBecause));
  assert.equal(done.row.verifiedEverywhere, 2);
  for (const dest of dests) {
    assert.equal(readFileSync(join(dest, 'DCIM', '100CAM', 'A001.JPG'), 'utf8'), 'picture on CARD');
  }
  const history = await invoke('offload_history', {});
  assert.deepEqual(history.map((r) => [r.id, r.status, r.safe]), [[done.id, 'done', true]]);
  assert.ok(done.row.reports.some((p) => p.endsWith(`offload-${done.id}.html`)), JSON.stringify(done.row.reports));
});
