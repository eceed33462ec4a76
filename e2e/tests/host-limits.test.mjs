// The loopback host under load a small request can cause: oversized, deeply nested and
// many-keyed bodies, dropped event streams, trickled headers, floods of connections that never
// finish their heads, FIFOs, odd ranges. Each must be answered (or refused) while the host stays
// free for the page's next call.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { test } from 'node:test';
import { brotliDecompressSync } from 'node:zlib';
import { PATIENCE_MS, startServer } from '../harness.mjs';

// One raw HTTP exchange; resolves with the status, the raw header lines and the body.
function raw(port, text, { body = '', timeout = PATIENCE_MS } = {}) {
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

// One bridge call; a host that never answers ends the test after PATIENCE_MS.
function bridge(server, message, extra = {}) {
  return fetch(`${server.origin}/bridge`, {
    method: 'POST',
    headers: { 'X-Quenwick-Token': server.token, 'Content-Type': 'application/json', ...extra },
    body: typeof message === 'string' ? message : JSON.stringify(message),
    signal: AbortSignal.timeout(PATIENCE_MS),
  }).then(async (r) => ({ status: r.status, reply: await r.json() }));
}

const call = (cmd, args = {}) => ({ kind: 'invoke', cmd, args });

// The promise's value; fails after PATIENCE_MS.
function within(what, promise) {
  let timer;
  const late = new Promise((_, no) => (timer = setTimeout(() => no(new Error(`Timed out waiting for ${what}`)), PATIENCE_MS)));
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// The host's deadline for a connection's request line and headers.
const HEADER_DEADLINE_MS = 5000;

// A connection the test holds open, with when it connected and when it was closed.
function hold(port, request) {
  const socket = connect({ host: '127.0.0.1', port });
  const held = { socket };
  socket.on('error', () => {});
  held.connected = new Promise((r) => socket.once('connect', () => r((held.connectedAt = Date.now()))));
  held.gone = new Promise((r) => socket.once('close', () => r((held.closedAt = Date.now()))));
  if (request) socket.write(request);
  return held;
}

// The host is free: a small call is answered, and before the host let any of the `held`
// connections go at its header deadline. A host that served them on a few threads of its own
// would answer only once the deadline had freed one of them. (A connection dropped early on a
// busy machine, before it was ever served, holds nobody up either way.)
async function answersWhileHeld(server, what, held = []) {
  const { reply } = await bridge(server, call('take_opened_files'));
  assert.deepEqual(reply, { ok: [] }, what);
  const letGo = held.filter((h) => h.closedAt !== undefined && h.closedAt - h.connectedAt >= HEADER_DEADLINE_MS);
  assert.equal(letGo.length, 0, `${what}: answered only after the host let ${letGo.length} held connections go at the deadline`);
}

test('bodies beyond the bound, in chunks, of two lengths or as forms are refused with a reply the page reads', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const head = (headers) => `POST /bridge HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nX-Quenwick-Token: ${server.token}\r\n${headers}\r\n`;

  const huge = await raw(server.port, head('Content-Type: application/json\r\nContent-Length: 300000000\r\n'));
  assert.equal(huge.status, 413);
  assert.deepEqual(JSON.parse(huge.body), { err: 'The page sent a call of over 256 MiB, more than Quenwick takes at once; nothing was done.' });

  const chunked = await raw(server.port, head('Transfer-Encoding: chunked\r\n'), { body: '5\r\nhello\r\n0\r\n\r\n' });
  assert.equal(chunked.status, 411);
  assert.match(JSON.parse(chunked.body).err, /length/);

  const twice = await raw(server.port, head('Content-Type: application/json\r\nContent-Length: 2\r\nContent-Length: 40\r\n'), { body: '{}' });
  assert.equal(twice.status, 400);
  assert.deepEqual(JSON.parse(twice.body), { err: "The program couldn't read that request: it gave its length twice." });

  const form = 'a=' + 'x'.repeat(9000);
  const formed = await raw(server.port, head(`Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ${form.length}\r\n`), { body: form });
  assert.equal(formed.status, 413);
  assert.match(JSON.parse(formed.body).err, /^A form of over 8 KB/);
  await answersWhileHeld(server, 'after the refusals');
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
  await answersWhileHeld(server, 'after the nested and wide bodies');

  // A settings file nested past the bound is text to the page, but reads back unchanged.
  const deep = '['.repeat(300) + ']'.repeat(300);
  assert.deepEqual((await bridge(server, call('save_app_file', { name: 'prefs.json', contents: deep }))).reply, { ok: null });
  assert.deepEqual((await bridge(server, call('load_app_file', { name: 'prefs.json' }))).reply, { ok: deep });
});

test('80 event streams opened and dropped leave the host free', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const streams = [];
  for (let i = 0; i < 80; i++) streams.push(hold(server.port, `GET /events?window=main&token=${server.token} HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n\r\n`));
  // Each stream has been taken up once its first bytes arrive; a host that served them on a few
  // threads of its own would never get to the rest. (The host ends the oldest streams beyond
  // its bound, so the call below is only asked to be answered.)
  await within('every stream to be taken up', Promise.all(streams.map((h) => new Promise((r) => h.socket.once('data', r)))));
  await answersWhileHeld(server, 'with 80 streams open');
  for (const h of streams) h.socket.destroy();
  await answersWhileHeld(server, 'right after 80 streams were dropped');
  // The page's own stream still gets its events: sent once the stream has said hello.
  const controller = new AbortController();
  const stream = await fetch(`${server.origin}/events?window=main&token=${server.token}`, { signal: controller.signal });
  const reader = stream.body.getReader();
  let text = '';
  const readUntil = async (word) => {
    while (!text.includes(word)) {
      const { value, done } = await reader.read();
      if (done) return;
      text += Buffer.from(value).toString();
    }
  };
  await readUntil('hello');
  await bridge(server, { kind: 'shell', cmd: 'emit', args: { event: 'job-saved', payload: 1 } });
  await readUntil('job-saved');
  controller.abort();
  assert.match(text, /job-saved/);
});

test('connections that trickle their headers are closed at the deadline and hold nobody up', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const trickling = [];
  const timers = [];
  for (let i = 0; i < 70; i++) {
    const held = hold(server.port);
    const text = `GET / HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nX-Slow: ${'x'.repeat(100)}`;
    let at = 0;
    held.socket.write(text[at++]);
    timers.push(setInterval(() => at < text.length && held.socket.write(text[at++]), 1000));
    trickling.push(held);
  }
  t.after(() => timers.forEach(clearInterval));
  // Connected, they stand before the test's call in the host's queue of connections.
  await Promise.all(trickling.map((h) => h.connected));
  await answersWhileHeld(server, 'with 70 trickling connections', trickling);
  // The header deadline is a few seconds; all are closed well before their headers end (about
  // two and a half minutes at this pace).
  await within('the trickling connections to be closed', Promise.all(trickling.map((h) => h.gone)));
});

test('2,000 connections that say nothing or half a request hold nobody up, and end at the deadline', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const half = `POST /bridge HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nX-Quenwick-Token: ${server.token}\r\n`;
  const held = [];
  for (let i = 0; i < 2000; i++) held.push(hold(server.port, i % 2 ? half : undefined));
  t.after(() => held.forEach((h) => h.socket.destroy()));
  await within('the connections to be made', Promise.all(held.map((h) => h.connected)));
  // A host that gave each connection a thread of its own while it waited for the head would
  // answer only after the deadline had freed threads, batch by batch.
  await answersWhileHeld(server, 'with 2,000 half-open connections', held);
  await within('the half-open connections to be closed', Promise.all(held.map((h) => h.gone)));
  await answersWhileHeld(server, 'once they were closed');
});

test('the host listens with the largest backlog this computer allows', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  // For a listening socket, ss gives the backlog as its send queue.
  const [line] = execFileSync('ss', ['-ltnH', `sport = :${server.port}`], { encoding: 'utf8' }).trim().split('\n');
  const backlog = Number(line.split(/\s+/)[2]);
  assert.equal(backlog, Number(readFileSync('/proc/sys/net/core/somaxconn', 'utf8')), line);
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
  await answersWhileHeld(server, 'after 70 FIFOs');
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
