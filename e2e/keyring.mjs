// A private keyring and a loopback stand-in of Google's Gemini API for browser tests of the
// key commands: a D-Bus session bus of the test's own with a gnome-keyring-daemon on it
// (secrets only, a new login keyring unlocked with an empty password, every folder in a
// temporary one), so no test reads or writes the keyring of whoever runs it.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function firstLine(child) {
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('dbus-daemon gave no address')), 10000);
    child.stdout.on('data', (d) => {
      out += d;
      const i = out.indexOf('\n');
      if (i >= 0) {
        clearTimeout(timer);
        resolve(out.slice(0, i).trim());
      }
    });
  });
}

function stop(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
  });
}

export async function privateKeyring(t) {
  const root = mkdtempSync(join(tmpdir(), 'quenwick-keyring-'));
  for (const d of ['home', 'data', 'config', 'run']) mkdirSync(join(root, d), { recursive: true, mode: 0o700 });
  writeFileSync(
    join(root, 'bus.conf'),
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=${join(root, 'socket')}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
`,
  );
  const bus = spawn('/usr/bin/dbus-daemon', [`--config-file=${join(root, 'bus.conf')}`, '--nofork', '--print-address=1'], {
    env: { PATH: '/usr/bin:/bin' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await firstLine(bus);
  const env = {
    PATH: '/usr/bin:/bin',
    DBUS_SESSION_BUS_ADDRESS: address,
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_RUNTIME_DIR: join(root, 'run'),
  };
  const daemon = spawn('/usr/bin/gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  daemon.stdin.end('\n');
  const send = (...args) => execFileSync('/usr/bin/dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.secrets', ...args], { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const collection = () => {
    const reply = send('/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.ReadAlias', 'string:default');
    const m = reply.match(/object path "([^"]+)"/);
    return m && m[1] !== '/' ? m[1] : null;
  };
  let path = null;
  for (let i = 0; i < 250 && !path; i++) {
    try {
      path = collection();
    } catch {
      // not answering yet
    }
    if (!path) await new Promise((r) => setTimeout(r, 20));
  }
  if (!path) throw new Error("gnome-keyring-daemon didn't come up");
  t.after(async () => {
    await stop(daemon);
    await stop(bus);
    rmSync(root, { recursive: true, force: true });
  });
  return {
    address,
    // Locks the login keyring, as the desktop does when the screen locks.
    lock: () => send('/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.Lock', `array:objpath:${path}`),
  };
}

function googleError(code, status, message, details = []) {
  return JSON.stringify({ error: { code, message, status, details } });
}

export const GOOD_KEY = 'AIzaSyE2eStandInGoodKey-mnop';
export const QUOTA_KEY = 'AIzaSyE2eStandInQuotaKey-qqqq';

// A used-up free-tier daily quota, as Google answers it.
export const DAILY_LIMIT = {
  status: 429,
  body: googleError(429, 'RESOURCE_EXHAUSTED', 'You exceeded your current quota, please check your plan and billing details.', [
    {
      '@type': 'type.googleapis.com/google.rpc.QuotaFailure',
      violations: [{ quotaMetric: 'generativelanguage.googleapis.com/generate_content_free_tier_requests', quotaId: 'GenerateRequestsPerDayPerProjectPerModel-FreeTier' }],
    },
  ]),
};

// A generateContent answer whose one text part is `text` (an object is sent as its JSON).
export function contentAnswer(text, usage = { promptTokenCount: 310, candidatesTokenCount: 42, totalTokenCount: 352 }) {
  const part = typeof text === 'string' ? text : JSON.stringify(text);
  return { status: 200, body: JSON.stringify({ candidates: [{ content: { role: 'model', parts: [{ text: part }] } }], usageMetadata: usage }) };
}

// The documented answers of the models listing and of one model, for the good key; a used-up
// free-tier daily quota for the quota key; "API key not valid" for any other. generateContent
// for the good key is answered by `content(request, model)` ({status, body}, or a promise of
// one), which the test may replace at any time as `stand.content`; `request` is the parsed body.
export async function standInGemini(t, models = ['gemini-2.5-flash', 'gemini-2.5-pro'], { delayMs = 0 } = {}) {
  const seen = [];
  const stand = { base: '', seen, content: () => ({ status: 500, body: googleError(500, 'INTERNAL', 'No answer scripted.') }) };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const key = req.headers['x-goog-api-key'] ?? '';
    const json = (status, body) => {
      res.writeHead(status, { 'content-type': 'application/json; charset=UTF-8' });
      res.end(body);
    };
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      seen.push({ method: req.method, path: url.pathname, query: url.search, key, body: text });
      const answer = () => Promise.resolve(answerOf(url, key, text)).then(send);
      if (delayMs > 0) setTimeout(answer, delayMs);
      else void answer();
    });
    const send = ({ status, body }) => json(status, body);
  });
  const answerOf = (url, key, text) => {
    if (key === QUOTA_KEY) return DAILY_LIMIT;
    if (key !== GOOD_KEY) {
      return {
        status: 400,
        body: googleError(400, 'INVALID_ARGUMENT', 'API key not valid. Please pass a valid API key.', [{ '@type': 'type.googleapis.com/google.rpc.ErrorInfo', reason: 'API_KEY_INVALID' }]),
      };
    }
    if (url.pathname === '/v1beta/models') return { status: 200, body: JSON.stringify({ models: [{ name: `models/${models[0]}` }], nextPageToken: 'x' }) };
    const model = url.pathname.startsWith('/v1beta/models/') ? url.pathname.slice('/v1beta/models/'.length) : '';
    const generate = model.match(/^(.+):generateContent$/);
    if (generate) {
      let request = null;
      try {
        request = JSON.parse(text);
      } catch {
        // answered below as the script likes
      }
      return stand.content(request, generate[1]);
    }
    if (models.includes(model)) return { status: 200, body: JSON.stringify({ name: `models/${model}`, version: '001', displayName: model }) };
    return { status: 404, body: googleError(404, 'NOT_FOUND', `models/${model} is not found for API version v1beta.`) };
  };
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => new Promise((r) => server.close(r)));
  stand.base = `http://127.0.0.1:${server.address().port}`;
  return stand;
}
