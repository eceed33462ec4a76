// The update banner and the updater in Chromium against the real back end and a loopback
// update server that the test starts, with a minisign key pair the test makes. The program
// must be built with QUENWICK_UPDATER_TEST_HOOKS, which lets a test's environment name the
// server, the key and the install folder; other builds skip these tests.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { chmodSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, pageSettled, tempFolders, until } from '../harness.mjs';

// A minisign key pair: the public key in the built-in form (Base64 of the key file) and a
// signer giving the manifest's form (Base64 of the .minisig file, prehashed with BLAKE2b-512).
function minisignKeys() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const keyId = randomBytes(8);
  const keyFile = `untrusted comment: minisign public key ${Buffer.from(keyId).reverse().toString('hex').toUpperCase()}\n${Buffer.concat([Buffer.from('Ed'), keyId, raw]).toString('base64')}\n`;
  return {
    publicKey: Buffer.from(keyFile).toString('base64'),
    sign(bytes) {
      const digest = createHash('blake2b512').update(bytes).digest();
      const sig = sign(null, digest, privateKey);
      const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:quenwick.tar.gz\thashed`;
      const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), privateKey);
      const file = `untrusted comment: signature from minisign secret key\n${Buffer.concat([Buffer.from('ED'), keyId, sig]).toString('base64')}\ntrusted comment: ${trusted}\n${global.toString('base64')}\n`;
      return Buffer.from(file).toString('base64');
    },
  };
}

// An install folder of `version` packed as the update archive: a .tar.gz of the folder's contents.
function installArchive(root, version) {
  const tree = join(root, `tree-${version}-${randomBytes(3).toString('hex')}`);
  mkdirSync(join(tree, 'bin'), { recursive: true });
  writeFileSync(join(tree, '.quenwick-install'), `${version}\n`);
  writeFileSync(join(tree, 'bin', 'quenwick'), `#!/bin/sh\necho Quenwick ${version}\n`);
  chmodSync(join(tree, 'bin', 'quenwick'), 0o755);
  // Enough bytes that the download reports progress along the way.
  writeFileSync(join(tree, 'payload.bin'), randomBytes(3 * 1024 * 1024));
  const out = join(root, `quenwick-${version}.tar.gz`);
  execFileSync('tar', ['-czf', out, '-C', tree, '.']);
  return readFileSync(out);
}

// The maker's update server: latest.json and the archive, sent in slow parts.
async function updateServer() {
  const state = { manifest: null, archive: Buffer.alloc(0), manifestRequests: 0 };
  const server = createServer((req, res) => {
    if (req.url === '/latest.json') {
      state.manifestRequests++;
      res.writeHead(state.manifest ? 200 : 404, { 'Content-Type': 'application/json' });
      res.end(state.manifest ? JSON.stringify(state.manifest) : '{}');
      return;
    }
    if (req.url === '/quenwick.tar.gz') {
      const body = state.archive;
      res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': body.length });
      const parts = 6;
      const size = Math.ceil(body.length / parts);
      let i = 0;
      const next = () => {
        if (i >= parts) return res.end();
        res.write(body.subarray(i * size, (i + 1) * size));
        i++;
        setTimeout(next, 250);
      };
      next();
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    state,
    endpoint: `${base}/latest.json`,
    offer(version, archive, signature) {
      state.archive = archive;
      state.manifest = {
        version,
        notes: 'Faster offloads.\nA calmer map.',
        pub_date: '2024-05-01T09:30:00Z',
        platforms: { 'linux-x86_64': { url: `${base}/quenwick.tar.gz`, signature } },
      };
    },
    close: () => new Promise((r) => server.close(r)),
  };
}

// A page against a program installed as version 0.9.3 in a temporary folder, with the
// updater pointed at the test's server. Answers null when the build can't be pointed there.
async function updatablePage(t, offer) {
  const folders = tempFolders('updates');
  const root = join(folders.root, 'opt', 'quenwick');
  mkdirSync(join(root, 'bin'), { recursive: true });
  writeFileSync(join(root, '.quenwick-install'), '0.9.3\n');
  writeFileSync(join(root, 'bin', 'quenwick'), '#!/bin/sh\necho old\n');
  chmodSync(join(root, 'bin', 'quenwick'), 0o755);
  const keys = minisignKeys();
  const server = await updateServer();
  t.after(() => server.close());
  offer(server, keys, folders);
  const opened = await openPage(t, {
    folders,
    env: {
      QUENWICK_TEST_UPDATE_ENDPOINT: server.endpoint,
      QUENWICK_TEST_UPDATE_PUBLIC_KEY: keys.publicKey,
      QUENWICK_TEST_INSTALL_ROOT: root,
    },
  });
  // The page checks 4 seconds after it starts; a build without the hooks never asks our server.
  await opened.calls.answered('updater_check');
  await pageSettled(opened.page);
  if (server.state.manifestRequests === 0) return null;
  return { ...opened, root, server, folders, installed: () => readFileSync(join(root, '.quenwick-install'), 'utf8') };
}

const NO_HOOKS = 'the program was built without QUENWICK_UPDATER_TEST_HOOKS';

test('a newer signed version is offered, downloaded with progress and installed', async (t) => {
  const u = await updatablePage(t, (server, keys, folders) => {
    const archive = installArchive(folders.root, '0.9.4');
    server.offer('0.9.4', archive, keys.sign(archive));
  });
  if (!u) return t.skip(NO_HOOKS);
  const { page, root } = u;
  const banner = page.getByRole('complementary', { name: 'Update' });
  await banner.getByText('Quenwick 0.9.4 is available (you have 0.9.3).').waitFor();
  await banner.getByText('Nothing changes until you choose.', { exact: false }).waitFor();
  await banner.getByText("What's new").click();
  await banner.getByText('A calmer map.', { exact: false }).waitFor();

  // Record every text the banner shows while it downloads.
  await page.evaluate(() => {
    window.__seen = [];
    new MutationObserver(() => {
      const s = document.querySelector('.q-update [role=status]');
      if (s) window.__seen.push(s.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await banner.getByRole('button', { name: 'Download and install' }).click();
  await banner.getByText('Quenwick 0.9.4 is installed.').waitFor({ timeout: 20000 });
  const seen = await page.evaluate(() => window.__seen);
  assert.ok(seen.some((s) => /^Downloading \d+%$/.test(s) && s !== 'Downloading 100%'), seen.join(' | '));
  assert.equal(u.installed(), '0.9.4\n');
  assert.equal(readFileSync(join(root, 'bin', 'quenwick'), 'utf8'), '#!/bin/sh\necho Quenwick 0.9.4\n');
  assert.equal(readFileSync(join(root, '..', '.quenwick.previous', '.quenwick-install'), 'utf8'), '0.9.3\n');

  // The loopback host can't restart itself: the banner says so and what to do.
  await banner.getByRole('button', { name: 'Restart now' }).click();
  await banner
    .getByText("Quenwick couldn't restart itself (Restarting works only in the desktop program.). Quit and open it again to use the new version.")
    .waitFor();
});

test('a bad signature is refused before anything is installed, and the banner offers a retry', async (t) => {
  const u = await updatablePage(t, (server, keys, folders) => {
    const archive = installArchive(folders.root, '0.9.4');
    server.offer('0.9.4', archive, keys.sign(installArchive(folders.root, '0.9.4')));
  });
  if (!u) return t.skip(NO_HOOKS);
  const banner = u.page.getByRole('complementary', { name: 'Update' });
  await banner.getByRole('button', { name: 'Download and install' }).click();
  await banner
    .getByText(
      "That didn't work: The update's signature doesn't match, so it may be damaged or not from Quenwick's maker; nothing was installed. You can also download it from ",
      { exact: false },
    )
    .waitFor({ timeout: 20000 });
  assert.equal(u.installed(), '0.9.3\n');
  assert.deepEqual(readdirSync(join(u.root, '..')), ['quenwick']);
  await banner.getByRole('button', { name: 'Download and install' }).waitFor();
});

test('an older or equal version is never offered', async (t) => {
  for (const version of ['0.9.3', '0.9.2']) {
    await t.test(version, async (tt) => {
      const u = await updatablePage(tt, (server, keys, folders) => {
        const archive = installArchive(folders.root, version);
        server.offer(version, archive, keys.sign(archive));
      });
      if (!u) return tt.skip(NO_HOOKS);
      await u.page.getByRole('heading', { name: 'Start a job' }).waitFor();
      assert.equal(await u.page.locator('.q-update').count(), 0);
    });
  }
});

test('a skipped version stays hidden across reloads; "Not now" hides it only until then', async (t) => {
  const u = await updatablePage(t, (server, keys, folders) => {
    const archive = installArchive(folders.root, '0.9.4');
    server.offer('0.9.4', archive, keys.sign(archive));
  });
  if (!u) return t.skip(NO_HOOKS);
  const { page, folders, calls } = u;
  const banner = page.getByRole('complementary', { name: 'Update' });
  await banner.getByRole('button', { name: 'Not now' }).click();
  await banner.waitFor({ state: 'detached' });
  await page.reload();
  await banner.getByRole('button', { name: 'Skip this version' }).click();
  await banner.waitFor({ state: 'detached' });
  // The banner hides at once; the file is written just after.
  const skipFile = join(folders.config, 'com.brightfen.quenwick', 'update-skip.json');
  assert.equal(await until('the skipped version to be saved', () => readFileSync(skipFile, 'utf8')), '{"version":"0.9.4"}');
  // Reloaded, the page checks again and finds the version it was told to skip.
  const reloaded = calls.count();
  await page.reload();
  await page.getByRole('heading', { name: 'Start a job' }).waitFor();
  await calls.answered('updater_check', reloaded);
  await pageSettled(page);
  assert.equal(await page.locator('.q-update').count(), 0);
  assert.equal(u.installed(), '0.9.3\n');
});
