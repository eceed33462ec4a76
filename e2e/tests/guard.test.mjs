// The loopback host answers only this computer's own requests that carry the run's token.
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { networkInterfaces } from 'node:os';
import { connect } from 'node:net';
import { test } from 'node:test';
import { startServer } from '../harness.mjs';

function get(port, path, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path, method: 'GET', headers }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve({ status: res.statusCode, body, headers: res.headers }));
    });
    req.on('error', reject);
    req.end();
  });
}

test('requests without the token, with a wrong one or with a foreign Host are refused', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const own = `127.0.0.1:${server.port}`;
  const cases = [
    ['no token', '/', { Host: own }, 403],
    ['a wrong token', '/', { Host: own, 'X-Quenwick-Token': '0'.repeat(64) }, 403],
    ['a wrong token in the address', '/?token=abc', { Host: own }, 403],
    ['a foreign Host', '/', { Host: `evil.example:${server.port}`, 'X-Quenwick-Token': server.token }, 403],
    ['a Host without the port', '/', { Host: '127.0.0.1', 'X-Quenwick-Token': server.token }, 403],
    ['the token in a header', '/', { Host: own, 'X-Quenwick-Token': server.token }, 200],
    ['localhost', '/', { Host: `localhost:${server.port}`, 'X-Quenwick-Token': server.token }, 200],
    ['the token in the address', `/?token=${server.token}`, { Host: own }, 200],
    // A cookie of 127.0.0.1 reaches every local port: it is never set and never taken.
    ['the token in a cookie', '/', { Host: own, Cookie: `quenwick-token=${server.token}` }, 403],
    ['the bridge with the token in the address', `/bridge?token=${server.token}`, { Host: own }, 403],
    ['a page of another local port', '/', { Host: own, 'X-Quenwick-Token': server.token, 'Sec-Fetch-Site': 'same-site' }, 403],
    ['a foreign Origin', '/', { Host: own, 'X-Quenwick-Token': server.token, Origin: 'http://127.0.0.1:1' }, 403],
    ['this origin', '/', { Host: own, 'X-Quenwick-Token': server.token, Origin: `http://${own}`, 'Sec-Fetch-Site': 'same-origin' }, 200],
  ];
  for (const [what, path, headers, status] of cases) {
    const res = await get(server.port, path, headers);
    assert.equal(res.status, status, what);
    assert.equal(res.headers['access-control-allow-origin'], undefined, `${what}: no CORS`);
    assert.equal(res.headers['set-cookie'], undefined, `${what}: no cookie`);
  }
  // The page's built files are the same in every copy and served without the token; nothing
  // else is, and no body is taken without it.
  const entry = (await get(server.port, `/?token=${server.token}`, { Host: own })).body;
  const script = entry.match(/src="(\/assets\/[^"]+\.js)"/)[1];
  assert.equal((await get(server.port, script, { Host: own })).status, 200);
  assert.equal((await get(server.port, script, { Host: own, 'Sec-Fetch-Site': 'same-site' })).status, 403);
  // Refused before its body is read, the connection may be reset under the reply: either way
  // nothing was served.
  const posted = await new Promise((resolve) => {
    const req = request({ host: '127.0.0.1', port: server.port, path: script, method: 'POST', headers: { Host: own } }, (res) => resolve(res.statusCode));
    req.on('error', (e) => resolve(e.code));
    req.end('x'.repeat(1000));
  });
  assert.ok(posted === 403 || posted === 'ECONNRESET' || posted === 'EPIPE', `a body without the token: ${posted}`);
  const refused = await get(server.port, '/events', { Host: own });
  assert.equal(refused.status, 403);
  assert.match(refused.body, /token/);
});

test('the host listens on loopback only', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const outside = Object.values(networkInterfaces())
    .flat()
    .filter((a) => a && a.family === 'IPv4' && !a.internal)
    .map((a) => a.address);
  if (outside.length === 0) return t.skip('this computer has no address besides loopback');
  for (const address of outside) {
    const reached = await new Promise((resolve) => {
      const socket = connect({ host: address, port: server.port });
      socket.once('connect', () => {
        socket.destroy();
        resolve(true);
      });
      socket.once('error', () => resolve(false));
    });
    assert.equal(reached, false, `reachable on ${address}`);
  }
});
