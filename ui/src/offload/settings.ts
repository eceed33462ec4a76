// The Offload screen's rules and remembered files: the user's Offload settings, the copy
// rules of a production pack, which of them is in force, and the readers of the five
// settings files. Every reader is lenient: a missing file, bad JSON or a field of the wrong
// type takes its default without a message, so a damaged file never stops an offload.

import { DEFAULT_TEMPLATE, defaultConvention, normaliseConvention, type NamingConvention, type RollRecord } from './naming';

export const SETTINGS_FILE = 'offload-settings.json';
export const SETUP_FILE = 'offload-setup.json';
export const DRIVES_FILE = 'offload-drives.json';
export const ROLLS_FILE = 'offload-rolls.json';
export const SERIALS_FILE = 'offload-camera-serials.json';

export type Algorithm = 'xxh64' | 'xxh128' | 'md5' | 'sha1';
export const ALGORITHMS: readonly Algorithm[] = ['xxh64', 'xxh128', 'md5', 'sha1'];

export interface OffloadSettings {
  project: string;
  template: string;
  algorithm: Algorithm;
  fullVerify: boolean;
  copies: number;
  ejectWhenSafe: boolean;
  chime: boolean;
}

export type CopyToolId = 'offshoot' | 'silverstack' | 'shotput' | 'yoyotta' | 'other' | 'manual' | 'quenwick' | 'later';

export interface CopyRules {
  tool?: Exclude<CopyToolId, 'later'>;
  copies: number;
  fullVerify: boolean;
  algorithm: Algorithm;
}

export interface SetupAnswer {
  choice?: CopyToolId;
  otherName?: string;
  preview?: boolean;
  at?: string;
}

export type Role = 'master' | 'backup' | 'shuttle';
export interface DestinationChoice {
  path: string;
  role: Role;
  volumeId?: string;
}

export const COPY_TOOLS: readonly { id: CopyToolId; name: string; description: string }[] = [
  {
    id: 'offshoot',
    name: 'OffShoot (Hedge)',
    description: "Quenwick reads OffShoot's MHL when you add the copies to a job; on a Mac, OffShoot Pro can also tell Quenwick when a card is done.",
  },
  { id: 'silverstack', name: 'Silverstack', description: "Quenwick reads Silverstack's MHL when you add the copies to a job." },
  { id: 'shotput', name: 'ShotPut Pro', description: "Quenwick reads ShotPut Pro's MHL when you add the copies to a job." },
  { id: 'yoyotta', name: 'YoYotta', description: "Quenwick reads YoYotta's MHL when you add the copies to a job." },
  { id: 'other', name: 'Another tool', description: 'Quenwick reads ASC MHL (and MHL 1) from any tool that writes it.' },
  {
    id: 'manual',
    name: 'A manual copy',
    description: "Dragging folders in the file manager or File Explorer. There's no record to check these copies against; Quenwick just reads what's there.",
  },
  {
    id: 'quenwick',
    name: "Quenwick's offload",
    description:
      "Copies each card or drive to two or more drives at once, reads every copy back to prove it, writes ASC MHL and names the roll by the shoot's convention or your own pattern.",
  },
  { id: 'later', name: 'Decide later', description: 'Change it any time: search "How cards are copied" in the command menu.' },
];

export const FOLDER_PATTERNS: readonly { name: string; template: string }[] = [
  { name: 'Date / card', template: DEFAULT_TEMPLATE },
  { name: 'Project / date / card', template: '{production}/{date:YYYY-MM-DD}/{card}_{counter:2}' },
  { name: 'Date / camera / card', template: '{date:YYYY-MM-DD}/{camera}/{camera}_{card}_{counter:2}' },
  { name: 'Project / camera / roll', template: '{production}/{camera}/{camera}_{date:YYYYMMDD}_{counter:3}' },
  { name: "The card's own name", template: '{card}' },
];

function obj(v: unknown): Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}
function algorithmOf(v: unknown): Algorithm {
  return ALGORITHMS.includes(v as Algorithm) ? (v as Algorithm) : 'xxh64';
}
function copiesOf(v: unknown): number {
  return typeof v === 'number' && Number.isInteger(v) ? Math.min(4, Math.max(1, v)) : 2;
}

/** The file's text read as JSON, undefined when missing or not JSON. */
export function parseFile(text: string | null | undefined): unknown {
  if (typeof text !== 'string') return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** Written the way every settings file of the page is: one-space indentation. */
export function fileText(value: unknown): string {
  return JSON.stringify(value, null, 1);
}

export function normaliseSettings(value: unknown): OffloadSettings {
  const v = obj(value);
  const template = typeof v.template === 'string' ? v.template.trim() : '';
  return {
    project: typeof v.project === 'string' ? v.project.trim().slice(0, 120).trim() : '',
    template: template === '' ? DEFAULT_TEMPLATE : template,
    algorithm: algorithmOf(v.algorithm),
    fullVerify: v.fullVerify !== false,
    copies: copiesOf(v.copies),
    ejectWhenSafe: v.ejectWhenSafe === true,
    chime: v.chime !== false,
  };
}

export function normaliseCopyRules(value: unknown): CopyRules {
  const v = obj(value);
  const rules: CopyRules = { copies: copiesOf(v.copies), fullVerify: v.fullVerify !== false, algorithm: algorithmOf(v.algorithm) };
  if (COPY_TOOLS.some((t) => t.id === v.tool && t.id !== 'later')) rules.tool = v.tool as CopyRules['tool'];
  return rules;
}

export function normaliseSetup(value: unknown): SetupAnswer {
  const v = obj(value);
  const out: SetupAnswer = {};
  if (COPY_TOOLS.some((t) => t.id === v.choice)) out.choice = v.choice as CopyToolId;
  if (out.choice === 'other' && typeof v.otherName === 'string') out.otherName = v.otherName;
  if (v.preview === true) out.preview = true;
  if (typeof v.at === 'string') out.at = v.at;
  return out;
}

/** The answer saved by the chooser: the earlier fields kept, the choice, the other tool's name, now. */
export function setupToSave(earlier: unknown, choice: CopyToolId, otherName: string, now: Date): Record<string, unknown> {
  const out: Record<string, unknown> = { ...obj(earlier), choice, at: now.toISOString() };
  delete out.otherName;
  if (choice === 'other' && otherName.trim() !== '') out.otherName = otherName.trim();
  return out;
}

export function readDrives(value: unknown): DestinationChoice[] {
  if (!Array.isArray(value)) return [];
  return value
    .map(obj)
    .filter((d) => typeof d.path === 'string' && d.path !== '')
    .map((d) => {
      const role: Role = d.role === 'backup' || d.role === 'shuttle' ? d.role : 'master';
      const out: DestinationChoice = { path: d.path as string, role };
      if (typeof d.volumeId === 'string' && d.volumeId !== '') out.volumeId = d.volumeId;
      return out;
    });
}

export function readRolls(value: unknown): RollRecord[] {
  if (!Array.isArray(value)) return [];
  return value
    .map(obj)
    .filter((r) => typeof r.name === 'string')
    .map((r) => ({
      name: r.name as string,
      camera: typeof r.camera === 'string' ? r.camera : '',
      shoot: typeof r.shoot === 'string' ? r.shoot : '',
      day: typeof r.day === 'string' ? r.day : '',
      counter: typeof r.counter === 'number' ? r.counter : 0,
    }));
}

export function readSerials(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(obj(value))) if (typeof v === 'string') out[k] = v;
  return out;
}

/** A production pack as far as the Offload screen reads it. */
export interface PackView {
  naming?: unknown;
  offload?: unknown;
  branding?: { company?: unknown; logo?: unknown };
  shoot?: { name?: unknown; number?: unknown; timeZone?: unknown };
}

export interface Branding {
  company: string;
  logo?: string;
}

export interface Rules {
  algorithm: Algorithm;
  fullVerify: boolean;
  copies: number;
  convention: NamingConvention;
  /** Who names the cards, for "Names from {}" and the offload's comment. */
  description: string;
  /** True when the pack sets the rules and the settings panel only shows them. */
  fromPack: boolean;
  branding?: Branding;
}

/**
 * The rules in force: a pack with a naming object or copy rules sets them all; otherwise
 * the defaults with the Offload settings over them. The pack's branding goes with every
 * offload whenever there is a pack.
 */
export function rulesInForce(settings: OffloadSettings, pack: PackView | undefined, logoAccepted: (logo: string) => boolean): Rules {
  const branding = pack ? brandingOf(pack, logoAccepted) : undefined;
  const hasNaming = pack !== undefined && typeof pack.naming === 'object' && pack.naming !== null;
  const hasRules = pack !== undefined && typeof pack.offload === 'object' && pack.offload !== null;
  if (pack && (hasNaming || hasRules)) {
    const rules = normaliseCopyRules(pack.offload);
    const shootName = typeof pack.shoot?.name === 'string' ? pack.shoot.name.trim() : '';
    const description = hasNaming
      ? `the production pack${shootName ? ` (${shootName})` : ''}`
      : "Quenwick's default (the production pack has no naming convention)";
    return {
      algorithm: rules.algorithm,
      fullVerify: rules.fullVerify,
      copies: rules.copies,
      convention: hasNaming ? normaliseConvention(pack.naming) : defaultConvention(),
      description,
      fromPack: true,
      ...(branding ? { branding } : {}),
    };
  }
  const convention = defaultConvention();
  convention.template = settings.template;
  if (settings.project !== '') convention.codes.production = settings.project;
  return {
    algorithm: settings.algorithm,
    fullVerify: settings.fullVerify,
    copies: settings.copies,
    convention,
    description: 'your Offload settings',
    fromPack: false,
    ...(branding ? { branding } : {}),
  };
}

function brandingOf(pack: PackView, logoAccepted: (logo: string) => boolean): Branding | undefined {
  const company = typeof pack.branding?.company === 'string' ? pack.branding.company.trim() : '';
  const logo = typeof pack.branding?.logo === 'string' && logoAccepted(pack.branding.logo) ? pack.branding.logo : undefined;
  if (company === '' && logo === undefined) return undefined;
  return logo === undefined ? { company } : { company, logo };
}

/** "2 verified copies on separate drives". */
export function copiesLabel(n: number): string {
  return `${n} verified cop${n === 1 ? 'y' : 'ies'} on separate drives`;
}
