// The delivery documents as the page writes them: the export run writes the release register
// and the manifests beside the media of each folder in their places; the section "Lists for
// producers and stock" writes the location list, the Shutterstock CSV and the manifests.
// Manifests go only into the folders of the job's own files, through the program's file
// command; a failed write stops the manifests at that folder.

import { computed, effect, signal } from '@preact/signals';
import { errorText } from '../bridge';
import { revealInFinder, writeTextFile } from '../bridge/commands';
import { folderOf, jobName, type Job } from '../core/job';
import { job, jobFilePath, updateJob } from '../core/state';
import { appVersion } from '../core/windows';
import { jobListName } from '../files/csv';
import { coversOf, releasesOf } from '../metadata/credits';
import { credits } from '../metadata/creditsStore';
import { pairs, refreshPairs } from '../metadata/writeKeywords';
import { readPresets, type Preset } from '../shootreport/presets';
import { sentRecords } from '../tagging/sentLog';
import { delivery, type Delivery } from './delivery';
import { locationsCsv, releasesCsv, shutterstockCsv, stockRecords } from './deliveryLists';
import { manifests, manifestsLine } from './manifests';
import { recordContext } from './exportNow';
import type { RecordContext } from './record';
import { runJoins } from './run';

export interface ListNote {
  text: string;
  tone: 'ok' | 'warning' | 'error';
}

export const listsNote = signal<ListNote | null>(null);

/** The client presets of "clients.json", read once. */
export const clientPresets = signal<readonly Preset[]>([]);

export function loadClientPresets(): Promise<void> {
  return readPresets().then(
    (p) => void (clientPresets.value = p),
    () => void (clientPresets.value = []),
  );
}

/** Whether the job's client preset reads Zolv manifests. */
export const usesZolv = computed(() => clientPresets.value.find((p) => p.name === job.value.client)?.usesZolv === true);

/** Choosing a client preset sets the manifest switch to its `usesZolv`; typing another name leaves the switch alone. */
export function followClientPreset(): () => void {
  let client = job.peek().client;
  return effect(() => {
    const j = job.value;
    const preset = clientPresets.value.find((p) => p.name === j.client);
    if (j.client === client || !preset) {
      client = j.client;
      return;
    }
    client = j.client;
    const manifest = preset.usesZolv === true;
    const formats = (j.kept.exportFormats ?? {}) as Record<string, unknown>;
    if (formats.manifest === manifest) return;
    queueMicrotask(() => updateJob((now) => ({ ...now, kept: { ...now.kept, exportFormats: { ...((now.kept.exportFormats ?? {}) as object), manifest } } })));
  });
}

/** The job's delivery now, with its RAW and JPEG pairs known. */
export async function deliveryNow(j: Job = job.value, ctx: RecordContext = recordContext()): Promise<Delivery> {
  await refreshPairs(j);
  return delivery(j, ctx, pairs.value);
}

/** The text of "releases.csv", or null when the job has no releases. */
export function releasesText(j: Job, d: Delivery): string | null {
  const releases = releasesOf(j.kept);
  return releases.length === 0 ? null : releasesCsv(releases, coversOf(j.kept), d.covered);
}

/**
 * Writes the manifests folder by folder, only into folders the job holds; a failed write
 * stops there (earlier folders keep theirs) and throws its error. Answers the paths written.
 */
export async function writeManifests(j: Job, d: Delivery, write: (path: string, text: string) => Promise<unknown>, now = new Date()): Promise<string[]> {
  const c = credits.value;
  const list = manifests(d.records, {
    app: await appVersion(),
    job: { name: j.reference, client: j.client, creator: c.creator, copyright: c.copyright, credit: c.credit, usageTerms: c.usageTerms, email: c.email, website: c.website },
    sent: sentRecords(j.kept.sentLog),
    releases: releasesOf(j.kept),
    now,
  });
  const held = (folder: string) => j.folders.some((f) => folder === f.replace(/\/+$/, '') || folder.startsWith(`${f.replace(/\/+$/, '')}/`));
  const written: string[] = [];
  for (const m of list.filter((x) => held(x.folder))) {
    await write(m.path, m.text);
    written.push(m.path);
  }
  return written;
}

// The export run writes the register and the manifests in their places, from one delivery per run.
const runDelivery = new WeakMap<object, Promise<Delivery>>();
const deliveryOfRun = (input: { job: Job }) => {
  let d = runDelivery.get(input);
  if (!d) runDelivery.set(input, (d = deliveryNow(input.job)));
  return d;
};
runJoins.releases = async (input) => releasesText(input.job, await deliveryOfRun(input));
runJoins.manifests = async (input, write) => (await writeManifests(input.job, await deliveryOfRun(input), write, input.now)).length;

/** Where the section's lists go: the exports folder, else the job file's folder; null without either. */
export function listsFolder(j: Pick<Job, 'exportsFolder'>, jobFile: string): string | null {
  if (j.exportsFolder) return j.exportsFolder.replace(/\/+$/, '');
  return jobFile ? folderOf(jobFile) : null;
}

export const CHOOSE_EXPORTS_FIRST = 'Choose an exports folder first.';

export type ListKind = 'locations' | 'shutterstock';
const LIST_FILES: Record<ListKind, string> = { locations: 'locations.csv', shutterstock: 'shutterstock.csv' };

/** The number of files a Shutterstock row is written for. */
export const stockCount = (d: Delivery) => stockRecords(d.lists).length;

/** Writes the location list or the Shutterstock CSV from the section; the note says where it went or what failed. */
export async function writeList(kind: ListKind): Promise<void> {
  const j = job.value;
  const folder = listsFolder(j, jobFilePath.value);
  if (!folder) {
    listsNote.value = { text: CHOOSE_EXPORTS_FIRST, tone: 'warning' };
    return;
  }
  const file = LIST_FILES[kind];
  const path = `${folder}/${jobListName(jobName(j), file)}`;
  try {
    const d = await deliveryNow(j);
    const text =
      kind === 'locations'
        ? locationsCsv(d.lists)
        : shutterstockCsv(d.lists, typeof j.kept.stockCategories === 'string' ? j.kept.stockCategories : '', j.kept.stockEditorial === true);
    await writeTextFile(path, text);
  } catch (e) {
    listsNote.value = { text: `Couldn't save ${file}: ${errorText(e)}`, tone: 'error' };
    return;
  }
  listsNote.value = { text: `Saved ${path}`, tone: 'ok' };
  void revealInFinder(path).catch(() => undefined);
}

/** The section's manifest button: every folder's manifest, the first shown in the file manager. */
export async function writeManifestsNow(): Promise<void> {
  const j = job.value;
  let written: string[] = [];
  try {
    written = await writeManifests(j, await deliveryNow(j), writeTextFile);
  } catch (e) {
    listsNote.value = { text: errorText(e), tone: 'error' };
    return;
  }
  listsNote.value = { text: manifestsLine(written.length), tone: 'ok' };
  if (written[0]) void revealInFinder(written[0]).catch(() => undefined);
}
