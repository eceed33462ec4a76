// The Quenwick Field days the page offers for a job, the offer's words, the
// field folder line and the places file sent to the phone app. Pure.

import type { NamedPlace } from './companion';

export interface FieldDay {
  day: string;
  path: string;
  downloaded: boolean;
  person?: string;
  shoot?: string;
  phone?: string;
}

export interface FieldPhone {
  id: string;
  name: string;
  device: string;
}

export interface FieldInfo {
  folder: string | null;
  days: FieldDay[];
  phones: FieldPhone[];
}

const str = (v: unknown) => (typeof v === 'string' ? v : undefined);

/** The answer of `field_info` as the page uses it; anything else is no field data. */
export function fieldInfoOf(v: unknown): FieldInfo | null {
  if (v === null || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  const days: FieldDay[] = [];
  for (const d of Array.isArray(o.days) ? o.days : []) {
    const x = (d ?? {}) as Record<string, unknown>;
    const day = str(x.day);
    const path = str(x.path);
    if (!day || !path || !/^\d{4}-\d\d-\d\d$/.test(day)) continue;
    const e: FieldDay = { day, path, downloaded: x.downloaded === true };
    for (const k of ['person', 'shoot', 'phone'] as const) if (str(x[k])) e[k] = str(x[k]);
    days.push(e);
  }
  const phones: FieldPhone[] = [];
  for (const p of Array.isArray(o.phones) ? o.phones : []) {
    const x = (p ?? {}) as Record<string, unknown>;
    phones.push({ id: str(x.id) ?? '', name: str(x.name) ?? '', device: str(x.device) || str(x.name) || 'a phone' });
  }
  return { folder: str(o.folder) ?? null, days, phones };
}

/** The job's capture days ("YYYY-MM-DD"), sorted. */
export function jobDays(captured: readonly string[]): string[] {
  const days = new Set<string>();
  for (const c of captured) {
    const d = c.slice(0, 10).replace(/:/g, '-');
    if (/^\d{4}-\d\d-\d\d$/.test(d)) days.add(d);
  }
  return [...days].sort();
}

function shift(day: string, by: number): string {
  const d = new Date(`${day}T00:00:00Z`);
  d.setUTCDate(d.getUTCDate() + by);
  return d.toISOString().slice(0, 10);
}

/** The field days that match the job: on a job day or next to one, and not a track of the job yet. */
export function offeredDays(info: FieldInfo | null, days: readonly string[], trackPaths: readonly string[]): FieldDay[] {
  if (!info || days.length === 0) return [];
  const near = new Set(days.flatMap((d) => [shift(d, -1), d, shift(d, 1)]));
  const from = shift(days[0]!, -1);
  const to = shift(days[days.length - 1]!, 1);
  const tracks = new Set(trackPaths);
  return info.days.filter((d) => d.day >= from && d.day <= to && near.has(d.day) && !tracks.has(d.path));
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "2024-05-01" as "1 May". */
export function shortDate(day: string): string {
  const [, m, d] = day.split('-');
  return `${Number(d)} ${MONTHS[Number(m) - 1] ?? ''}`.trim();
}

export interface Offer {
  heading: string;
  days: string;
  brings: string;
  from: string;
  waiting: string;
  button: string;
  ready: number;
}

/** The offer's words for these days. */
export function offerText(days: readonly FieldDay[]): Offer {
  const n = days.length;
  const ready = days.filter((d) => d.downloaded).length;
  const phones = [...new Set(days.filter((d) => !d.person && d.phone).map((d) => d.phone!))];
  const crew = [...new Set(days.filter((d) => d.person).map((d) => d.person!))];
  const from = [phones.length > 0 ? `From ${phones.join(', ')}` : '', crew.length > 0 ? `crew: ${crew.join(', ')}` : ''].filter(Boolean).join('; ');
  const waitingCount = n - ready;
  return {
    heading: `Quenwick Field recorded ${n === 1 ? 'a day' : `${n} days`} that match this job`,
    days: [...new Set(days.map((d) => d.day))].sort().map(shortDate).join(', '),
    brings: 'Its GPS track places the photos; its shot log, releases, takes and named places come with it.',
    from: from ? `${from}.` : '',
    waiting: waitingCount > 0 ? `${waitingCount} still coming down from iCloud.` : '',
    button: ready === 0 ? 'Waiting for iCloud…' : ready === n ? (n === 1 ? 'Use it' : 'Use them') : `Use the ${ready} ready`,
    ready,
  };
}

/** The notice after field days were used. */
export function usedNotice(added: number, persons: readonly string[]): string {
  const head = `Added ${added} Quenwick Field day${added === 1 ? '' : 's'}`;
  if (persons.length > 0) {
    return `${head}, with the track${persons.length === 1 ? '' : 's'} of ${persons.join(', ')}. Say who shot what so their files use their own track.`;
  }
  return `${head}. Named places are in Credits & places.`;
}

/** The field folder line under the tracks, without its links. */
export function fieldFolderText(info: FieldInfo | null): string {
  const devices = (info?.phones ?? []).map((p) => p.device).join(', ');
  if (info?.folder) return `Quenwick Field: days are read from ${info.folder}${devices ? ` and from ${devices}` : ''}.`;
  if (devices) return `Quenwick Field: days come from ${devices} over the local network.`;
  return "Quenwick Field: its folder isn't on this computer. Get its days straight from the phone over Wi-Fi, or choose a folder.";
}

/** The places file the phone app reads: GeoJSON, one space of indentation. */
export function placesFileText(client: string, places: readonly NamedPlace[]): string {
  const features = places.map((p) => {
    const polygon = Array.isArray(p.polygon) && p.polygon.length >= 3 ? p.polygon : null;
    const properties: Record<string, unknown> = { name: p.name, client };
    if (p.aliases && p.aliases.length > 0) properties.aliases = p.aliases;
    if (!polygon) properties.radius = Math.round(p.radiusM ?? 0);
    if (p.sensitive) properties.sensitive = true;
    const geometry = polygon
      ? { type: 'Polygon', coordinates: [[...polygon.map(([lat, lon]) => [lon, lat]), [polygon[0]![1], polygon[0]![0]]]] }
      : { type: 'Point', coordinates: [p.lon ?? 0, p.lat ?? 0] };
    return { type: 'Feature', id: p.externalId || p.id, properties, geometry };
  });
  return JSON.stringify({ type: 'FeatureCollection', name: client, features }, null, 1);
}

export interface PlacesSent {
  path?: string;
  phones: { device: string; ok: boolean; error?: string }[];
}

/** The log lines after sending: [text, tone]. */
export function sentLines(client: string, count: number, sent: PlacesSent): [string, 'info' | 'warn'][] {
  const targets = [sent.path ? "Quenwick Field's folder" : '', ...sent.phones.filter((p) => p.ok).map((p) => p.device)].filter(Boolean);
  const failed = sent.phones.filter((p) => !p.ok);
  const out: [string, 'info' | 'warn'][] = [];
  if (targets.length > 0) out.push([`Sent ${count} named place${count === 1 ? '' : 's'} for "${client}" to ${targets.join(', ')}.`, 'info']);
  for (const f of failed) out.push([`${f.device} didn't get the places (${f.error || 'not reached'}). Open Share with Quenwick on it and send again.`, 'warn']);
  if (targets.length === 0 && failed.length > 0) out.push([`The places for "${client}" reached no phone.`, 'warn']);
  return out;
}
