// The Gemini key screen in Chromium against the real back end, with a keyring of the test's
// own and a loopback stand-in of the service (the program must be built with the test hooks,
// which let the environment name the stand-in's address).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, saveScreenshot } from '../harness.mjs';
import { GOOD_KEY, QUOTA_KEY, privateKeyring, standInGemini } from '../keyring.mjs';

function filesUnder(dir) {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? filesUnder(p) : [p];
  });
}

async function keyScreen(t, via = 'rail') {
  const keyring = await privateKeyring(t);
  const gemini = await standInGemini(t);
  const opened = await openPage(t, { env: { DBUS_SESSION_BUS_ADDRESS: keyring.address, QUENWICK_TEST_GEMINI_BASE: gemini.base } });
  const { page } = opened;
  await page.setViewportSize({ width: 1320, height: 860 });
  await page.getByRole('heading', { name: 'Start a job' }).waitFor();
  if (via === 'rail') {
    await page.locator('.q-rail').getByRole('button', { name: /^Gemini key/ }).click();
  } else {
    await page.keyboard.press('Control+k');
    await page.getByRole('combobox').fill('gemini key');
    await page.keyboard.press('Enter');
  }
  await page.getByRole('heading', { name: 'Gemini key', level: 1 }).waitFor();
  return { ...opened, keyring, gemini };
}

async function saveKey(page, key, label) {
  const field = page.getByLabel('API key');
  assert.equal(await field.getAttribute('type'), 'password');
  await page.getByLabel('Whose key is this').fill(label);
  await field.fill(key);
  await page.getByRole('button', { name: 'Save key', exact: true }).click();
}

test('save, test, replace and remove the key; the key shows nowhere', async (t) => {
  const { page, server, gemini, errors } = await keyScreen(t);
  await page.getByText('No key saved. Keywords are still found on this computer; Gemini captions and headlines are off until a key is added.').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Save key', exact: true }).isDisabled(), true);
  await page.getByLabel('Model name').waitFor();
  assert.equal(await page.getByLabel('Model name').inputValue(), 'gemini-2.5-flash');
  await saveScreenshot(page, 'gemini-key-none.png');

  // Saving runs the test at once; the fields are empty again.
  await saveKey(page, `  ${GOOD_KEY}\n`, 'Ana Lima');
  await page.locator('.q-key-test, .q-keys [role=alert]').first().waitFor();
  if (gemini.seen.length === 0) return t.skip('the program was built without QUENWICK_UPDATER_TEST_HOOKS, so it asked the real service');
  await page.getByText('The key works and gemini-2.5-flash is available.').waitFor();
  await page.getByText('Ana Lima, ending mnop').waitFor();
  assert.equal(await page.getByLabel('API key').inputValue(), '');
  assert.equal(await page.getByLabel('Whose key is this').inputValue(), '');
  await page.getByRole('heading', { name: 'Replace the key' }).waitFor();
  await page.locator('.q-rail').getByText('ending mnop').waitFor();
  assert.deepEqual(
    gemini.seen.map((s) => [s.path, s.query, s.key === GOOD_KEY]),
    [
      ['/v1beta/models', '?pageSize=1', true],
      ['/v1beta/models/gemini-2.5-flash', '', true],
    ],
  );
  await page.getByLabel("This key's Google Cloud project has billing on").check();
  await page.getByText(/^Tier: paid tier, confirmed since /).waitFor();
  await saveScreenshot(page, 'gemini-key-saved.png');

  // A model the key can't reach, then a wrong key and a used-up quota, in the program's words.
  await page.getByLabel('Model name').fill('gemini-9-ultra');
  await page.getByRole('button', { name: 'Test key', exact: true }).click();
  await page.getByRole('alert').filter({ hasText: 'The key works, but the model "gemini-9-ultra" wasn\'t found. Check the model name.' }).waitFor();
  await page.getByLabel('Model name').fill('gemini-2.5-flash');
  await saveKey(page, 'AIzaSyWrongKey-abcd', 'Ana Lima');
  await page.getByRole('alert').filter({ hasText: 'Google rejected the key (400 Bad Request). API key not valid. Please pass a valid API key.' }).waitFor();
  await page.getByText('Ana Lima, ending abcd').waitFor();
  await saveKey(page, QUOTA_KEY, '');
  await page.getByRole('alert').filter({ hasText: "Gemini's daily limit for this key is used up. [free tier] You exceeded your current quota" }).waitFor();
  await page.getByText('Unnamed key, ending qqqq').waitFor();
  await page.getByText(/^Tier: free tier \(from a quota error\) since /).waitFor();

  // Removing asks first.
  let asked = '';
  page.once('dialog', (d) => {
    asked = d.message();
    void d.accept();
  });
  await page.getByRole('button', { name: 'Remove key', exact: true }).click();
  await page.getByText(/^No key saved\./).waitFor();
  assert.equal(asked, 'Remove Gemini key\n\nRemove the saved key from this computer? Tagging stops until a new key is saved.');
  await page.locator('.q-rail').getByText('Not set up').waitFor();

  // No key in the page's text, its log or any file the program wrote.
  const text = await page.evaluate(() => document.body.innerText + JSON.stringify(localStorage));
  for (const key of [GOOD_KEY, QUOTA_KEY, 'AIzaSyWrongKey-abcd']) {
    assert.ok(!text.includes(key), 'a key shows in the page');
    for (const f of filesUnder(server.folders.root)) assert.ok(!readFileSync(f, 'latin1').includes(key), `a key is in ${f}`);
  }
  assert.ok(!server.stderr().includes('AIza'));
  assert.deepEqual(errors, []);
});

test('a locked keyring says so and keeps nothing', async (t) => {
  const { page, keyring } = await keyScreen(t, 'palette');
  keyring.lock();
  await saveKey(page, GOOD_KEY, 'Ana Lima');
  await page.getByRole('alert').filter({ hasText: 'The keyring is locked. Unlock it (for example by logging in again), then try again.' }).waitFor();
  assert.equal(await page.getByLabel('API key').inputValue(), '');
  await page.getByText(/^No key saved\./).waitFor();
  await saveScreenshot(page, 'gemini-key-locked.png');
});
