// The browser tests' harness: starts the real back end (`quenwick --serve`) with temporary
// home, XDG and support folders, and drives Debian's Chromium against it. Nothing here ever
// downloads a browser.
//
//   import { test } from 'node:test';
//   import { openPage } from '../harness.mjs';
//
//   test('my screen', async (t) => {
//     const { page, server } = await openPage(t);           // server + browser + page, closed after t
//     await page.getByText('Opened tracks').waitFor();
//     const files = await page.evaluate(() => window.quenwick.invoke('take_opened_files'));
//   });
//
// Environment: QUENWICK_BIN (the program; default build/src/quenwick of this checkout),
// QUENWICK_CHROMIUM (the browser; default chromium on PATH, else /usr/bin/chromium).
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const artifacts = join(here, 'artifacts');

export function programPath() {
  const path = process.env.QUENWICK_BIN || resolve(here, '..', 'build', 'src', 'quenwick');
  if (!existsSync(path)) throw new Error(`The program isn't built: ${path} (set QUENWICK_BIN)`);
  return path;
}

export function chromiumPath() {
  if (process.env.QUENWICK_CHROMIUM) return process.env.QUENWICK_CHROMIUM;
  try {
    const found = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
    if (found) return found;
  } catch {
    // Not on PATH: Debian's place.
  }
  return '/usr/bin/chromium';
}

export const chromiumArgs = [
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Temporary folders standing in for the user's: home, XDG config/cache/data, support.
// Given a test's context, the folders go when the test ends; a server started on them removes
// them when it stops.
export function tempFolders(tag = 'e2e', t = undefined) {
  const root = mkdtempSync(join(tmpdir(), `quenwick-${tag}-`));
  t?.after(() => rmSync(root, { recursive: true, force: true }));
  const folders = {
    root,
    home: join(root, 'home'),
    config: join(root, 'config'),
    cache: join(root, 'cache'),
    data: join(root, 'data'),
    support: join(root, 'support'),
  };
  for (const dir of [folders.home, folders.config, folders.cache, folders.data, folders.support]) mkdirSync(dir, { recursive: true });
  return folders;
}

// Starts `quenwick --serve` and answers once it prints its address.
//   files: paths handed over as documents opened with the program
//   args: further arguments; env: further environment
export async function startServer({ files = [], args = [], env = {}, folders = tempFolders() } = {}) {
  const child = spawn(programPath(), ['--serve', ...args, ...files], {
    env: {
      ...process.env,
      HOME: folders.home,
      XDG_CONFIG_HOME: folders.config,
      XDG_CACHE_HOME: folders.cache,
      XDG_DATA_HOME: folders.data,
      QUENWICK_SUPPORT_DIR: folders.support,
      DISPLAY: '',
      WAYLAND_DISPLAY: '',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const address = await new Promise((resolveAddress, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`quenwick --serve printed no address in time.\n${out}\n${stderr}`)), 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/);
      if (m) {
        clearTimeout(timer);
        resolveAddress(m[0]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`quenwick --serve ended with ${code} before serving.\n${out}\n${stderr}`));
    });
  });
  const url = new URL(address);
  const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
  return {
    address,
    origin: url.origin,
    port: Number(url.port),
    token: url.searchParams.get('token'),
    folders,
    child,
    exited,
    stderr: () => stderr,
    // A file in the temporary home, for assets and documents.
    write(relative, contents) {
      const path = join(folders.home, relative);
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, contents);
      return path;
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const result = await exited;
      rmSync(folders.root, { recursive: true, force: true });
      return result;
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs });
}

// How long a wait for a state may take before the test fails: long enough for a machine busy
// with other builds, and only there so that a state that never comes ends the test.
export const PATIENCE_MS = 60_000;

// Waits until `check` (sync or async) gives a value other than undefined, null or false, and
// answers it; checks every 50 ms (a check that throws counts as not yet). Fails with `what`,
// and the last error the check threw, after PATIENCE_MS.
export async function until(what, check, timeout = PATIENCE_MS) {
  const end = Date.now() + timeout;
  for (;;) {
    let value;
    let failure;
    try {
      value = await check();
    } catch (e) {
      failure = e;
    }
    if (value !== undefined && value !== null && value !== false) return value;
    if (Date.now() > end) throw new Error(`Timed out waiting for ${what}${failure ? `: ${failure.message ?? failure}` : ''}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A settings or job file as JSON once `done` holds for it. The page saves without waiting, and
// may save a file several times in a row: `done` names the state the test waits for. Fails
// with the last text read when that state never comes.
export async function savedJson(path, done) {
  let last = null;
  try {
    return await until(`${path} to be saved`, () => {
      try {
        last = JSON.parse(readFileSync(path, 'utf8'));
      } catch {
        return undefined; // not written yet
      }
      return done(last) ? last : undefined;
    });
  } catch {
    throw new Error(`${path} was not saved as expected: ${JSON.stringify(last)}`);
  }
}

// The page's bridge calls as the host answered them, in order (their command names): a test
// waits for the page's own work (a poll, the check it makes at start) by these, not by a time.
function bridgeCalls(page, origin) {
  const answered = [];
  const waiting = new Set();
  page.on('requestfinished', (request) => {
    if (request.method() !== 'POST' || request.url() !== `${origin}/bridge`) return;
    try {
      answered.push(JSON.parse(request.postData() ?? '').cmd);
    } catch {
      return;
    }
    for (const wake of [...waiting]) wake();
  });
  return {
    // How many calls have been answered so far: a mark for `answered`.
    count: () => answered.length,
    // Resolves once a call of `cmd` has been answered after the first `after` calls.
    answered(cmd, after = 0) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          waiting.delete(check);
          reject(new Error(`The page made no ${cmd} call`));
        }, PATIENCE_MS);
        const check = () => {
          if (!answered.slice(after).includes(cmd)) return;
          clearTimeout(timer);
          waiting.delete(check);
          resolve();
        };
        waiting.add(check);
        check();
      });
    },
  };
}

// Resolves once the page has run the tasks already queued for it (what an answer just received
// sets off), by a task of its own queued behind them.
export function pageSettled(page) {
  return page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
}

// The fixture most tests want: a server, a browser and a page opened at the server's address
// (the page's bridge ready as window.quenwick), all closed when the test `t` ends. `calls`
// follows the page's bridge calls from its first.
export async function openPage(t, options = {}) {
  const server = await startServer(options);
  t.after(() => server.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  const calls = bridgeCalls(page, server.origin);
  await page.goto(options.path ? `${server.origin}${options.path}${options.path.includes('?') ? '&' : '?'}token=${server.token}` : server.address);
  await page.waitForFunction(() => window.quenwick !== undefined);
  return { server, browser, context, page, errors, calls };
}

// Another window of the same page (a job window), in the same browser session.
export async function openWindow(context, server, label) {
  const page = await context.newPage();
  await page.goto(`${server.origin}/?window=${label}&token=${server.token}`);
  await page.waitForFunction(() => window.quenwick !== undefined);
  return page;
}

// A picture for a person to look at, not something a test checks: Chromium on a busy machine now
// and then can't capture one at the first try ("Unable to capture screenshot"), so it tries once more.
export async function saveScreenshot(page, name) {
  mkdirSync(artifacts, { recursive: true });
  try {
    return await page.screenshot({ path: join(artifacts, name) });
  } catch (e) {
    if (!String(e?.message ?? e).includes('Unable to capture screenshot')) throw e;
    return await page.screenshot({ path: join(artifacts, name) });
  }
}
