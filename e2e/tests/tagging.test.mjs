// The AI keywords step in Chromium against the real back end: a job's previews tagged by a
// loopback stand-in of Gemini (a keyring of the test's own holds the key), starred, approved,
// undone and retagged; a daily limit that stops the batch; instructions written from the shoot
// description; the log of what left the computer saved as CSV and JSON. Then, with a scripted
// labeller beside the real vision helper, keywords found on this computer and the faces of a
// portrait grouped, named and saved into the files.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { openPage, savedJson, saveScreenshot, tempFolders, until } from '../harness.mjs';
import { contentAnswer, DAILY_LIMIT, GOOD_KEY, privateKeyring, standInGemini } from '../keyring.mjs';
import { openJobFile, writeJob } from './job-files.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const portrait = join(root, 'build-cache', 'fixtures', 'astronaut.png');
const realHelper = join(root, 'build', 'src', 'resources', 'vision', 'quenwick-vision');

/** A shoot of `n` JPEGs with a preview each and no tag records yet. */
function shootWithPreviews(home, n, picture = null) {
  const shoot = writeJob(home, n, { change: (doc) => ({ ...doc, excluded: [], stillWrite: 'inside', rawWriteOk: true }) });
  const previews = {};
  for (const p of shoot.paths) {
    if (picture) copyFileSync(picture, p);
    const preview = join(shoot.previews, `${p.split('/').pop().replace(/\.JPG$/, '')}_preview.jpg`);
    copyFileSync(p, preview);
    previews[p] = { path: preview };
  }
  writeFileSync(join(shoot.previews, 'quenwick-keywords.json'), JSON.stringify({ tags: {}, previews, brief: '', prompt: '', promptFrom: 'general', transcripts: {} }));
  return shoot;
}

async function withKey(t, folders, env = {}) {
  const keyring = await privateKeyring(t);
  const gemini = await standInGemini(t);
  const opened = await openPage(t, { folders, path: '/', env: { DBUS_SESSION_BUS_ADDRESS: keyring.address, QUENWICK_TEST_GEMINI_BASE: gemini.base, ...env } });
  await opened.page.evaluate((key) => window.quenwick.invoke('save_api_key', { key, label: 'Ana Lima' }), GOOD_KEY);
  await opened.page.reload();
  await opened.page.waitForFunction(() => window.quenwick !== undefined);
  await opened.page.setViewportSize({ width: 1320, height: 1000 });
  return { ...opened, gemini };
}

const answerPrompt = (page, path) => {
  const answer = (d) => {
    if (d.type() !== 'prompt') return;
    page.off('dialog', answer);
    void d.accept(path);
  };
  page.on('dialog', answer);
};
const acceptConfirm = (page) => {
  const answer = (d) => {
    if (d.type() !== 'confirm') return;
    page.off('dialog', answer);
    void d.accept();
  };
  page.on('dialog', answer);
};

test('tag, star, approve, undo and retag with Gemini; a daily limit stops the batch; instructions and the sent log', async (t) => {
  const folders = tempFolders('tagging');
  const shoot = shootWithPreviews(folders.home, 4);
  const { page, gemini, errors } = await withKey(t, folders);
  let n = 0;
  gemini.content = (request) => {
    n++;
    const text = request.contents[0].parts.at(-1).text;
    assert.equal(request.contents[0].parts[0].inlineData.mimeType, 'image/jpeg');
    return contentAnswer({ keywords: ['Elephant', 'savanna', `herd ${n}`], caption: `Elephants cross the river ${n}.`, headline: 'Herd at the river.', echo: text.length });
  };
  await openJobFile(page, shoot.jobFile, { step6: /^Not tagged yet$/ });
  await page.locator('.q-rail').getByRole('button', { name: /Keywords & captions/ }).click();
  await page.getByRole('button', { name: 'Find keywords (4)' }).click();
  const results = page.getByTestId('tag-result');
  await page.getByTestId('tag-counts').filter({ hasText: '4 of 4 previews tagged, 0 approved' }).waitFor();
  if (!gemini.seen.some((s) => s.path.endsWith(':generateContent'))) return t.skip('the program was built without its test hooks, so it asked the real service');
  const calls = gemini.seen.filter((s) => s.path.endsWith(':generateContent'));
  assert.equal(calls.length, 4);
  assert.ok(calls.every((c) => c.path === '/v1beta/models/gemini-2.5-flash:generateContent' && c.key === GOOD_KEY));
  assert.match(JSON.parse(calls[0].body).contents[0].parts.at(-1).text, /^You are cataloguing photographs for a professional photographer's archive\./);
  await results.first().getByRole('list', { name: 'Keywords' }).getByText('Elephant').waitFor();
  const store = join(shoot.previews, 'quenwick-keywords.json');
  await savedJson(store, (s) => shoot.paths.every((p) => s.tags[p]?.keywords?.includes('savanna')));

  // Stars and approval, then "Approve all" undone.
  const first = results.first();
  await first.getByRole('button', { name: '4 stars' }).click();
  await first.getByLabel('Approved').check();
  await page.getByTestId('tag-counts').filter({ hasText: '1 approved' }).waitFor();
  await page.getByRole('button', { name: 'Approve all (3)' }).click();
  await page.getByTestId('tag-counts').filter({ hasText: '4 approved' }).waitFor();
  await page.getByRole('button', { name: 'Undo', exact: true }).click();
  await page.locator('.q-toasts').getByText('Undone').waitFor();
  await page.getByTestId('tag-counts').filter({ hasText: '1 approved' }).waitFor();
  await page.keyboard.press('Control+Shift+z');
  await page.locator('.q-toasts').getByText('Redone').waitFor();
  await page.getByTestId('tag-counts').filter({ hasText: '4 approved' }).waitFor();
  await page.keyboard.press('Control+z');
  await page.getByTestId('tag-counts').filter({ hasText: '1 approved' }).waitFor();
  // A keyword added and one taken out by hand.
  await first.getByRole('textbox', { name: /^Add a keyword to / }).fill('river crossing');
  await first.getByRole('textbox', { name: /^Add a keyword to / }).press('Enter');
  await first.getByRole('button', { name: 'Remove savanna' }).click();
  const firstPath = await first.getAttribute('data-path');
  const edited = await savedJson(store, (s) => s.tags[firstPath]?.keywords?.includes('river crossing') && !s.tags[firstPath].keywords.includes('savanna'));
  assert.equal(edited.tags[firstPath].approved, false, 'an edited list waits for approval again');
  // Both edits undone from the keyboard: the list and its approval come back.
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+z');
  await first.getByRole('list', { name: 'Keywords' }).getByText('savanna').waitFor();
  assert.equal(await first.getByLabel('Approved').isChecked(), true);
  const starred = await savedJson(store, (s) => s.tags[firstPath]?.rating === 4 && s.tags[firstPath]?.approved === true);
  assert.equal(Object.values(starred.tags).filter((r) => r.approved).length, 1);
  await page.getByRole('heading', { name: 'Keywords and captions' }).scrollIntoViewIfNeeded();
  await page.evaluate(() => document.getElementById('q-tag-run').scrollIntoView());
  await saveScreenshot(page, 'tagging-results.png');

  // Retag everything: one more answer, then the daily limit stops the batch and marks the tier.
  // The three workers' first requests: the first is answered once the other two met the limit,
  // so no worker takes a fourth file.
  let limitedSoFar = 0;
  let release;
  const held = new Promise((r) => (release = r));
  let asked = 0;
  gemini.content = () => {
    if (asked++ === 0) return held.then(() => contentAnswer({ keywords: ['lion'], caption: 'A lion.', headline: 'Lion' }));
    if (++limitedSoFar === 2) setImmediate(release);
    return DAILY_LIMIT;
  };
  acceptConfirm(page);
  await page.getByRole('button', { name: 'Retag everything' }).click();
  const banner = page.getByTestId('tag-banner');
  await banner.waitFor();
  const said = await banner.textContent();
  assert.match(said, /^Gemini's daily limit for this key is used up\. \[free tier\] .* Tagged 1 of 4; 3 not sent yet\. Nothing is lost: "Tag remaining previews" carries on from here once the limit resets \(Google resets free-tier daily limits at midnight Pacific time\) or with another key\.$/);
  const tier = await savedJson(join(folders.config, 'com.brightfen.quenwick', 'gemini-tier.json'), (s) => s.tier === 'free');
  assert.equal(tier.note, 'A quota error named the free tier.');
  // The rest once the limit has reset: the banner goes.
  gemini.content = () => contentAnswer({ keywords: ['Elephant', 'river'], caption: 'A herd drinks.', headline: 'Herd drinking' });
  await page.getByRole('button', { name: 'Tag remaining previews' }).click();
  await page.getByText('Keywords for 3 previews.').waitFor();
  assert.equal(await banner.count(), 0);
  await page.getByRole('button', { name: 'Find keywords', exact: true }).waitFor();

  // Instructions written from the shoot description.
  gemini.content = (request) => {
    const text = request.contents[0].parts[0].text;
    assert.match(text, /Elephant herds at the Sabi river at dawn/);
    return contentAnswer('You are cataloguing a wildlife shoot of elephant herds at a river. Return 8 to 20 keywords: species, behaviour, light.');
  };
  await page.getByRole('textbox', { name: 'Shoot description' }).fill('Elephant herds at the Sabi river at dawn');
  await page.getByRole('button', { name: 'Write the instructions from this' }).click();
  await page.getByText('Tagging instructions written from the shoot description.').waitFor();
  assert.match(await page.getByLabel('Tagging instructions').inputValue(), /^You are cataloguing a wildlife shoot of elephant herds/);
  await page.getByTestId('prompt-from').filter({ hasText: 'Written from the shoot description' }).waitFor();
  await page.getByRole('button', { name: 'Write the instructions again' }).waitFor();
  await page.getByRole('heading', { name: 'About this shoot' }).scrollIntoViewIfNeeded();
  await saveScreenshot(page, 'tagging-instructions.png');

  // The log saved as CSV and as JSON and read back: 4 tag calls, the retag's (one answered, and
  // two or three that met the limit: the worker whose answer came first may have taken one more
  // file before the others stopped it), the 3 remaining ones and one prompt.
  const csvPath = join(folders.home, 'sent log.csv');
  answerPrompt(page, csvPath);
  await page.getByRole('button', { name: 'Save the log…' }).click();
  await page.getByText('Saved the log of what left this computer: sent log.csv.').waitFor();
  const csv = readFileSync(csvPath, 'utf8');
  const lines = csv.split('\n');
  assert.equal(lines[0], 'at,kind,file,model,endpoint,images,maxPx,audioMin,position,placeSent,timeSent,speechSent,promptVersion,promptTokens,candidatesTokens,totalTokens,ok,result,tier,confidential');
  const limited = lines.filter((l) => /,false,"?Gemini's daily limit for this key is used up\. \[free tier\]/.test(l)).length;
  assert.ok(limited === 2 || limited === 3, `${limited} calls met the limit`);
  assert.equal(lines.filter((l) => /^[^,]+,tag,.*,true,"\d keywords, caption \d+ chars",/.test(l)).length, 8);
  assert.equal(lines.length, 1 + 8 + limited + 1 + 1);
  assert.equal(lines.at(-1), '');
  assert.match(lines[1], /^[^,]+,tag,\w+\.JPG,gemini-2\.5-flash,generativelanguage\.googleapis\.com,1,2048,,(none|exact|rounded),\w+,true,false,[0-9a-f]{8},310,42,352,true,"3 keywords, caption \d+ chars",unknown,false$/);
  assert.match(lines.at(-2), /,prompt,,gemini-2\.5-flash,.*,none,false,false,false,[0-9a-f]{8},,,,true,instructions \d+ chars,free,false$/);
  const jsonPath = join(folders.home, 'sent log.JSON');
  answerPrompt(page, jsonPath);
  await page.getByRole('button', { name: 'Save the log…' }).click();
  await page.getByText('Saved the log of what left this computer: sent log.JSON.').waitFor();
  const json = JSON.parse(readFileSync(jsonPath, 'utf8'));
  assert.equal(json.job, 'Sabi Sand, May');
  assert.deepEqual([json.summary.calls, json.summary.models, json.summary.tokens, json.summary.tiers], [9 + limited, ['gemini-2.5-flash'], 352 * 8, ['unknown', 'free']]);
  for (const text of [csv, readFileSync(jsonPath, 'utf8'), readFileSync(shoot.jobFile, 'utf8')]) assert.ok(!text.includes(GOOD_KEY));
  assert.deepEqual(errors, []);
});

test('keywords found on this computer, and the faces of a portrait grouped, named and saved into the files', async (t) => {
  if (!existsSync(portrait) || !existsSync(realHelper)) return t.skip('run scripts/deps.sh and build first: the portrait fixture and the vision helper are needed');
  const folders = tempFolders('faces');
  // The labeller: a script that answers classify itself and hands everything else to the real helper.
  const resources = join(folders.root, 'resources');
  mkdirSync(join(resources, 'vision'), { recursive: true });
  const helper = join(resources, 'vision', 'quenwick-vision');
  writeFileSync(
    helper,
    `#!/bin/sh\nif [ "$1" = classify ]; then echo '{"labels":[{"label":"astronaut","confidence":0.91},{"label":"flag","confidence":0.64},{"label":"blur","confidence":0.1}]}'; exit 0; fi\nexec '${realHelper}' "$@"\n`,
  );
  chmodSync(helper, 0o755);
  const picture = join(folders.root, 'portrait.jpg');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', portrait, picture]);
  const shoot = shootWithPreviews(folders.home, 3, picture);
  mkdirSync(join(folders.config, 'com.brightfen.quenwick'), { recursive: true });
  writeFileSync(join(folders.config, 'com.brightfen.quenwick', 'keywords.json'), JSON.stringify({ source: 'local', min: 0.5 }));
  const { page, errors, calls } = await openPage(t, { folders, path: '/', env: { QUENWICK_RESOURCES_DIR: resources } });
  await page.setViewportSize({ width: 1320, height: 1000 });
  await calls.answered('vision_version');
  await openJobFile(page, shoot.jobFile, { step6: /^Not tagged yet$/ });
  await page.locator('.q-rail').getByRole('button', { name: /Keywords & captions/ }).click();
  await page.getByTestId('tag-source').filter({ hasText: 'Keywords are found on this computer; nothing is sent out.' }).waitFor();
  await page.getByRole('button', { name: 'Find keywords (3)' }).click();
  await page.getByTestId('tag-counts').filter({ hasText: '3 of 3 previews tagged' }).waitFor();
  const first = page.getByTestId('tag-result').first();
  await first.getByText('astronaut').waitFor();
  assert.equal(await first.getByText('blur').count(), 0);

  // Faces: the portrait's face in each of the three previews, one suggested group.
  await page.getByRole('button', { name: 'Find faces' }).click();
  await page.getByText(/^Faces: 3 found in 3 previews, 0 named people and \d+ suggested groups\. Found on this computer; no face data is kept\.$/).waitFor();
  const groups = page.getByTestId('face-group');
  const biggest = groups.first();
  await biggest.getByLabel('Name of this person').fill('Eileen Collins');
  await biggest.getByLabel('Name of this person').press('Enter');
  const job = await savedJson(shoot.jobFile, (d) => d.people?.groups?.some((g) => g.name === 'Eileen Collins'));
  const named = job.people.groups.find((g) => g.name === 'Eileen Collins');
  assert.ok(job.people.faces.every((f) => !('print' in f)), 'no face prints are stored');
  await page.evaluate(() => document.getElementById('f-people').scrollIntoView());
  await saveScreenshot(page, 'tagging-face-groups.png');
  // A face taken out of the named group leaves it, and is remembered as not that person.
  if (named.faces.length > 1) {
    await biggest.getByRole('button', { name: 'Not this person' }).last().click();
    const after = await savedJson(shoot.jobFile, (d) => Object.keys(d.people?.notIn ?? {}).length === 1);
    assert.deepEqual(Object.values(after.people.notIn), [[named.id]]);
  }

  // Approved, then saved into the files by the Save keywords step: the name as a person shown and a keyword.
  await page.getByRole('button', { name: /^Approve all/ }).click();
  await page.locator('.q-rail').getByRole('button', { name: /Save keywords/ }).click();
  await page.getByRole('button', { name: 'Save to 3 files' }).click();
  await page.getByText('Keywords saved.').waitFor();
  const withName = await until('the name in a file', () => {
    const out = JSON.parse(execFileSync('exiftool', ['-j', '-XMP-iptcExt:PersonInImage', '-XMP-dc:Subject', ...shoot.paths], { encoding: 'utf8' }));
    return out.some((r) => [r.PersonInImage].flat().includes('Eileen Collins')) ? out : null;
  });
  const carrying = withName.find((r) => [r.PersonInImage].flat().includes('Eileen Collins'));
  assert.ok([carrying.Subject].flat().includes('Eileen Collins'), JSON.stringify(carrying));
  assert.ok([carrying.Subject].flat().includes('astronaut'), JSON.stringify(carrying));

  // "Delete face data" empties the state.
  await page.locator('.q-rail').getByRole('button', { name: /Keywords & captions/ }).click();
  acceptConfirm(page);
  await page.getByRole('button', { name: 'Delete face data' }).click();
  await page.getByText('Face data deleted from this job.').waitFor();
  await savedJson(shoot.jobFile, (d) => d.people && d.people.faces.length === 0 && d.people.groups.length === 0);
  assert.deepEqual(errors, []);
});
