// The loopback host under load a small request can cause: oversized, deeply nested and
// many-keyed bodies, dropped event streams, trickled headers, FIFOs, odd ranges. Each must be
// answered (or refused) while the host stays free for the page's next call.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { connect } from 'node:net';
import { join } from 'node:path';
import { test } from 'node:test';
import { brotliDecompressSync } from 'node:zlib';
import { startServer } from '../harness.mjs';

// One raw HTTP exchange; resolves with the status, the raw header lines and the body.
function raw(port, text, { body = '', timeout = 20000 } = {}) {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port });
    const chunks = [];
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error('no answer in time'));
    }, timeout);
    socket.on('data', (d) => chunks.push(d));
    socket.on('error', () => {});
    socket.on('close', () => {
      clearTimeout(timer);
      const all = Buffer.concat(chunks);
      const end = all.indexOf('\r\n\r\n');
      const head = all.subarray(0, end).toString('latin1').split('\r\n');
      resolve({ status: Number(head[0]?.split(' ')[1]), headers: head.slice(1), body: all.subarray(end + 4) });
    });
    socket.write(text);
    if (body) socket.write(body);
  });
}

function bridge(server, message, extra = {}) {
  return fetch(`${server.origin}/bridge`, {
    method: 'POST',
    headers: { 'X-Quenwick-Token': server.token, 'Content-Type': 'application/json', ...extra },
    body: typeof message === 'string' ? message : JSON.stringify(message),
  }).then(async (r) => ({ status: r.status, reply: await r.json() }));
}

const call = (cmd, args = {}) => ({ kind: 'invoke', cmd, args });

// Within a few seconds even on a loaded machine; a host that waits for its workers takes far longer.
async function answersPromptly(server, what) {
  const started = Date.now();
  const { reply } = await bridge(server, call('take_opened_files'));
  assert.deepEqual(reply, { ok: [] }, what);
  assert.ok(Date.now() - started < 4000, `${what}: answered after ${Date.now() - started} ms`);
}

test('bodies beyond the bound, in chunks or as forms are refused with a reply the page reads', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const head = (headers) => `POST /bridge HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nX-Quenwick-Token: ${server.token}\r\n${headers}\r\n`;

  const huge = await raw(server.port, head('Content-Type: application/json\r\nContent-Length: 300000000\r\n'));
  assert.equal(huge.status, 413);
  assert.deepEqual(JSON.parse(huge.body), { err: 'The page sent a call of over 256 MiB, more than Quenwick takes at once; nothing was done.' });

  const chunked = await raw(server.port, head('Transfer-Encoding: chunked\r\n'), { body: '5\r\nhello\r\n0\r\n\r\n' });
  assert.equal(chunked.status, 411);
  assert.match(JSON.parse(chunked.body).err, /length/);

  const form = 'a=' + 'x'.repeat(9000);
  const formed = await raw(server.port, head(`Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ${form.length}\r\n`), { body: form });
  assert.equal(formed.status, 413);
  assert.match(JSON.parse(formed.body).err, /^A form of over 8 KB/);
  await answersPromptly(server, 'after the refusals');
});

test('nesting at the bound passes, past it and far past it is refused, and many keys are checked at once', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const nested = (depth) => `{"kind":"invoke","cmd":"take_opened_files","args":{"a":${'['.repeat(depth)}${']'.repeat(depth)}}}`;
  assert.deepEqual((await bridge(server, nested(254))).reply, { ok: [] }, 'the message, its arguments and 254 levels: 256');
  for (const depth of [255, 50000]) {
    const { reply } = await bridge(server, nested(depth));
    assert.equal(reply.err, "The page sent a bridge message that isn't JSON: arrays and objects are nested more than 256 deep");
  }
  const keys = {};
  for (let i = 0; i < 100000; i++) keys[`k${i}`] = i;
  const { reply } = await bridge(server, call('take_opened_files', keys));
  assert.deepEqual(reply, { ok: [] });
  await answersPromptly(server, 'after the nested and wide bodies');

  // A settings file nested past the bound is text to the page, but reads back unchanged.
  const deep = '['.repeat(300) + ']'.repeat(300);
  assert.deepEqual((await bridge(server, call('save_app_file', { name: 'prefs.json', contents: deep }))).reply, { ok: null });
  assert.deepEqual((await bridge(server, call('load_app_file', { name: 'prefs.json' }))).reply, { ok: deep });
});

test('80 event streams opened and dropped leave the host free', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const sockets = [];
  for (let i = 0; i < 80; i++) {
    const socket = connect({ host: '127.0.0.1', port: server.port });
    socket.on('error', () => {});
    socket.write(`GET /events?window=main&token=${server.token} HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n\r\n`);
    sockets.push(socket);
  }
  await new Promise((r) => setTimeout(r, 500));
  await answersPromptly(server, 'with 80 streams open');
  for (const s of sockets) s.destroy();
  await answersPromptly(server, 'right after 80 streams were dropped');
  // The page's own stream still gets its events.
  const frames = [];
  const controller = new AbortController();
  const stream = await fetch(`${server.origin}/events?window=main&token=${server.token}`, { signal: controller.signal });
  const reader = stream.body.getReader();
  const read = (async () => {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      frames.push(Buffer.from(value).toString());
      if (frames.join('').includes('job-saved')) return;
    }
  })();
  await new Promise((r) => setTimeout(r, 200));
  await bridge(server, { kind: 'shell', cmd: 'emit', args: { event: 'job-saved', payload: 1 } });
  await read;
  controller.abort();
  assert.match(frames.join(''), /job-saved/);
});

test('connections that trickle their headers are closed at the deadline and hold nobody up', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const closed = [];
  const timers = [];
  for (let i = 0; i < 70; i++) {
    const socket = connect({ host: '127.0.0.1', port: server.port });
    socket.on('error', () => {});
    closed.push(new Promise((r) => socket.on('close', r)));
    const text = `GET / HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nX-Slow: ${'x'.repeat(100)}`;
    let at = 0;
    timers.push(setInterval(() => at < text.length && socket.write(text[at++]), 1000));
  }
  t.after(() => timers.forEach(clearInterval));
  await new Promise((r) => setTimeout(r, 1500));
  await answersPromptly(server, 'with 70 trickling connections');
  // The header deadline is a few seconds; all are closed well before their headers end (about
  // two and a half minutes at this pace), with room for a loaded machine.
  await Promise.race([Promise.all(closed), new Promise((_, no) => setTimeout(() => no(new Error('still open')), 60000))]);
});

test('FIFOs named like text and pictures are answered at once, all together', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const names = [];
  for (let i = 0; i < 70; i++) {
    const name = join(server.folders.home, `pipe-${i}.${i % 2 ? 'txt' : 'png'}`);
    execFileSync('mkfifo', [name]);
    names.push(name);
  }
  const replies = await Promise.all(names.map((p, i) => bridge(server, call(i % 2 ? 'read_text_file' : 'read_logo', { path: p }))));
  for (const { reply } of replies) assert.match(reply.err, /not a regular file$/);
  await answersPromptly(server, 'after 70 FIFOs');
});

test('ranges answer one part of the file at most, 416 past its end; the page is compressed once', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const path = server.write('Movies/clip.bin', Buffer.alloc(1000, 7));
  const target = `/asset/localhost/${encodeURIComponent(path)}?token=${server.token}`;
  const get = (range) => raw(server.port, `GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nRange: ${range}\r\n\r\n`);

  const past = await get('bytes=1000-');
  assert.equal(past.status, 416);
  assert.ok(past.headers.includes('Content-Range: bytes */1000'), past.headers.join('\n'));
  const tail = await get('bytes=990-');
  assert.equal(tail.status, 206);
  assert.ok(tail.headers.includes('Content-Range: bytes 990-999/1000'));
  assert.equal(tail.body.length, 10);
  const overlapping = await get('bytes=' + Array(60).fill('0-999').join(','));
  assert.equal(overlapping.status, 206);
  assert.equal(overlapping.body.length, 1000, 'overlapping ranges are joined');
  const hundreds = await get('bytes=' + Array(500).fill('0-999').join(','));
  assert.equal(hundreds.status, 200);
  assert.equal(hundreds.body.length, 1000, 'hundreds of ranges: the file once');

  const page = await raw(server.port, `GET /?token=${server.token} HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nAccept-Encoding: gzip, deflate, br\r\n\r\n`);
  assert.equal(page.status, 200);
  assert.deepEqual(page.headers.filter((h) => /^content-encoding:/i.test(h)), ['Content-Encoding: br']);
  assert.match(brotliDecompressSync(page.body).toString(), /^<!doctype html>/);
});
