// The shoot report: one self-contained HTML page for a producer or a client, with totals,
// tallies by crew member and camera, a section per shooting day and a contact sheet, and a
// JSON summary for machines. Plain logic: the page text from the report's input; every text
// from the job is escaped, and the embedded summary holds no raw "<", ">" or "&".

export interface ReportFile {
  fileName: string;
  camera: string;
  /** "HH:MM", or "". */
  time: string;
  kind: 'clip' | 'still';
  length?: string;
  timecode?: string;
  caption?: string;
  keywords?: string[];
  rating: number | null;
  approved: boolean;
  place?: string;
  by?: string;
  seconds?: number;
  tech?: string;
  card?: string;
  offloaded: boolean;
  thumb?: string;
}

export interface ReportDay {
  day: string;
  files: ReportFile[];
  light?: string;
  spot?: string;
  tides?: string;
  travel?: string;
  positions?: string[];
  fieldLog?: string[];
}

export interface Brand {
  name?: string;
  logo?: string;
  accent?: string;
  theme?: 'light' | 'dark';
}

export interface SummaryDay {
  day: string;
  files: number;
  clips: number;
  stills: number;
  seconds: number;
  cameras: string[];
  offloaded: number;
  onTrack: number;
  fieldLog: number;
  trackFiles: number;
  track?: { points: number; start: string; end: string };
}

export interface Summary {
  v: 1;
  app: 'Quenwick';
  version: string;
  generated: string;
  days: SummaryDay[];
}

export interface ReportInput {
  title: string;
  client: string;
  credit: string;
  generated: string;
  days: ReportDay[];
  perDay: number;
  roles: Record<string, string>;
  shotList?: string[];
  brand?: Brand;
  summary: Summary;
}

export const NO_DATE = 'No date';

/** A text from the job as HTML text. */
export function esc(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

const num = (n: number) => n.toLocaleString();
const plural = (n: number, one: string, many: string) => `${num(n)} ${n === 1 ? one : many}`;

/** A duration for the page: "{}s" under a minute, "{}m" under an hour, else "{}h {mm}m". */
export function durationText(seconds: number): string {
  const s = Math.round(seconds);
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m`;
  return `${Math.floor(m / 60)}h ${String(m % 60).padStart(2, '0')}m`;
}

/** A clip's length: "h:mm:ss" from an hour, else "m:ss". */
export function clipLength(seconds: number): string {
  const s = Math.round(seconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

/** A day's heading: the day at noon in the long local form; a text that isn't a date stays as it is. */
export function headingDate(day: string): string {
  if (!/^\d{4}-\d\d-\d\d$/.test(day)) return day;
  const d = new Date(`${day}T12:00:00`);
  if (Number.isNaN(d.getTime())) return day;
  return d.toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });
}

/** The report's file name from the job's name: ASCII letters, digits, "_", space, "." and "-" only. */
export function reportFileName(title: string): string {
  const name = title.replace(/[^A-Za-z0-9_ .-]/g, '').trim();
  return `${name || 'Quenwick'} shoot report.html`;
}

/** A logo the header may show: a PNG, JPEG or SVG data URI of at most 512,000 bytes. */
export function logoAccepted(logo: string | undefined): boolean {
  if (!logo) return false;
  const m = /^data:image\/(?:png|jpeg|svg\+xml);base64,([A-Za-z0-9+/=]*)$/.exec(logo);
  return !!m && Math.floor((m[1]!.length * 3) / 4) <= 512_000;
}

/** The card a file came from: the folder above the last card structure folder, else its own folder. */
export function cardOf(path: string): string {
  const parts = path.split('/').filter((p) => p);
  const marks = new Set(['XDROOT', 'PRIVATE', 'DCIM', 'CLIP', 'CONTENTS', 'M4ROOT', 'AVCHD', 'SOUND']);
  for (let i = parts.length - 2; i > 0; i--) if (marks.has(parts[i]!.toUpperCase())) return parts[i - 1]!;
  return parts.length >= 2 ? parts[parts.length - 2]! : '';
}

// ---- Distance and gaps ----

export interface TrackPoint {
  /** Milliseconds since 1970. */
  t: number;
  lat: number;
  lon: number;
}

const EARTH_M = 6_371_000;

export function haversineM(a: TrackPoint, b: TrackPoint): number {
  const rad = Math.PI / 180;
  const dLat = (b.lat - a.lat) * rad;
  const dLon = (b.lon - a.lon) * rad;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(a.lat * rad) * Math.cos(b.lat * rad) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_M * Math.asin(Math.min(1, Math.sqrt(h)));
}

/** Metres travelled along the points: small steps skipped, impossible ones not counted. */
export function distanceM(points: readonly TrackPoint[]): number {
  if (points.length < 2) return 0;
  const sorted = [...points].sort((a, b) => a.t - b.t);
  let anchor = sorted[0]!;
  let total = 0;
  for (const p of sorted.slice(1)) {
    const d = haversineM(anchor, p);
    if (d <= 20) continue;
    const dt = (p.t - anchor.t) / 1000;
    if (dt > 0 && d / dt <= 90) total += d;
    anchor = p;
  }
  return total;
}

/** Seconds of each gap: consecutive points more than 600 s and 1,000 m apart. */
export function gapSeconds(points: readonly TrackPoint[]): number[] {
  const sorted = [...points].sort((a, b) => a.t - b.t);
  const out: number[] = [];
  for (let i = 1; i < sorted.length; i++) {
    const dt = (sorted[i]!.t - sorted[i - 1]!.t) / 1000;
    if (dt > 600 && haversineM(sorted[i - 1]!, sorted[i]!) > 1000) out.push(dt);
  }
  return out;
}

function gapText(seconds: number): string {
  const m = Math.round(seconds / 60);
  return m < 60 ? `${m}m` : `${Math.floor(m / 60)}h ${String(m % 60).padStart(2, '0')}m`;
}

/** "{} km on the recorded track", with its gaps; "" under 0.1 km. */
export function travelText(metres: number, gaps: readonly number[]): string {
  const km = metres / 1000;
  if (km < 0.1) return '';
  const dist = km < 10 ? km.toFixed(1) : String(Math.round(km));
  const list = gaps.map(gapText).join(', ');
  const tail =
    gaps.length === 0
      ? ''
      : gaps.length === 1
        ? `, including a gap with no GPS (${list}) counted as a straight line`
        : `, including ${gaps.length} gaps with no GPS (${list}) counted as a straight line`;
  return `${dist} km on the recorded track${tail}`;
}

// ---- Counting ----

/** Non-empty keys by count (higher first), then by key. */
export function countBy<T>(items: readonly T[], key: (t: T) => string | undefined): [string, number][] {
  const counts = new Map<string, number>();
  for (const it of items) {
    const k = key(it);
    if (k) counts.set(k, (counts.get(k) ?? 0) + 1);
  }
  return [...counts].sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]));
}

export interface TallyRow {
  name: string;
  days: number;
  clips: number;
  seconds: number;
  stills: number;
}

/** Per key (an empty one is "Not credited"): distinct dated days, clips, clip seconds and stills. */
export function tally(days: readonly ReportDay[], key: (f: ReportFile) => string | undefined): TallyRow[] {
  const rows = new Map<string, TallyRow & { dayset: Set<string> }>();
  for (const d of days) {
    for (const f of d.files) {
      const name = key(f) || 'Not credited';
      let r = rows.get(name);
      if (!r) rows.set(name, (r = { name, days: 0, clips: 0, seconds: 0, stills: 0, dayset: new Set() }));
      if (d.day !== NO_DATE) r.dayset.add(d.day);
      if (f.kind === 'clip') {
        r.clips++;
        r.seconds += f.seconds ?? 0;
      } else r.stills++;
    }
  }
  return [...rows.values()]
    .map(({ dayset, ...r }) => ({ ...r, days: dayset.size }))
    .sort((a, b) => b.seconds - a.seconds || b.stills - a.stills || a.name.localeCompare(b.name));
}

/** The files shown for a day: the best `perDay` (rating, approved, time), in time order. */
export function chooseFiles(files: readonly ReportFile[], perDay: number): ReportFile[] {
  const ranked = [...files].sort(
    (a, b) => (b.rating ?? 0) - (a.rating ?? 0) || Number(b.approved) - Number(a.approved) || a.time.localeCompare(b.time),
  );
  const chosen = new Set(ranked.slice(0, perDay));
  return files.filter((f) => chosen.has(f));
}

/** The summary as the page embeds it: no raw "<", ">" or "&". */
export function summaryText(summary: Summary): string {
  return JSON.stringify(summary).replace(/</g, '\\u003c').replace(/>/g, '\\u003e').replace(/&/g, '\\u0026');
}

// ---- The page ----

const b = (s: string) => `<b>${s}</b>`;

function tallyTable(rows: readonly TallyRow[], first: string, roles?: Record<string, string>): string {
  const body = rows
    .map((r) => {
      const role = roles?.[r.name];
      return `<tr><td>${esc(r.name)}${role ? ` <span class="meta">${esc(role)}</span>` : ''}</td><td class="n">${num(r.days)}</td><td class="n">${r.clips ? num(r.clips) : ''}</td><td class="n">${r.clips ? durationText(r.seconds) : ''}</td><td class="n">${r.stills ? num(r.stills) : ''}</td></tr>`;
    })
    .join('');
  return `<table class="tally"><thead><tr><th>${first}</th><th class="n">Days</th><th class="n">Clips</th><th class="n">Recorded</th><th class="n">Stills</th></tr></thead><tbody>${body}</tbody></table>`;
}

function daySection(d: ReportDay, perDay: number): string {
  const files = d.files;
  const clips = files.filter((f) => f.kind === 'clip');
  const stills = files.length - clips.length;
  const seconds = clips.reduce((n, f) => n + (f.seconds ?? 0), 0);
  const out: string[] = [`<section class="day"><h2>${esc(headingDate(d.day))}</h2>`];
  const cams = countBy(files, (f) => f.camera);
  out.push(`<p class="meta">${plural(files.length, 'file', 'files')}${cams.map(([c, n]) => ` · ${esc(c)} ${num(n)}`).join('')}</p>`);

  const recorded: string[] = [];
  if (clips.length > 0) recorded.push(`${plural(clips.length, 'clip', 'clips')}, ${durationText(seconds)}`);
  if (stills > 0) recorded.push(plural(stills, 'still', 'stills'));
  const offloaded = files.filter((f) => f.offloaded).length;
  if (files.length > 0 && offloaded === files.length) recorded.push('all in the offload checksum records');
  else if (offloaded > 0) recorded.push(`${num(offloaded)} in the offload checksum records`);
  if (recorded.length > 0) out.push(`<p>${b('Recorded:')} ${recorded.join(' · ')}</p>`);

  const cards = countBy(files, (f) => f.card);
  if (cards.length > 1 || (cards.length === 1 && cards[0]![1] < files.length)) {
    out.push(`<p>${b('Cards:')} ${cards.map(([c, n]) => `${esc(c)} <span class="n">${num(n)}</span>`).join(', ')}</p>`);
  }

  const members = tally([{ day: d.day, files }], (f) => f.by).filter((r) => r.clips > 0 || r.stills > 0);
  if (members.length > 1 || (members.length === 1 && members[0]!.clips > 0)) {
    const parts = members.map((m) => {
      const bits: string[] = [];
      if (m.clips > 0) bits.push(`${durationText(m.seconds)} in ${plural(m.clips, 'clip', 'clips')}`);
      if (m.stills > 0) bits.push(plural(m.stills, 'still', 'stills'));
      return `${esc(m.name)} ${bits.join(', ')}`;
    });
    out.push(`<p>${b('By:')} ${parts.join(' · ')}</p>`);
  }

  if (d.light) out.push(`<p>${b(d.spot ? `Light at ${esc(d.spot)}:` : 'Light:')} ${esc(d.light)}</p>`);
  if (d.tides) out.push(`<p>${b('Tides:')} ${esc(d.tides)}</p>`);
  if (d.travel) out.push(`<p>${b('Travelled:')} ${esc(d.travel)}</p>`);
  if (d.positions && d.positions.length > 0) {
    out.push(
      `<details class="log" open><summary>${b("Positions from a colleague's track")} (${num(d.positions.length)})</summary><ul>${d.positions.map((l) => `<li>${esc(l)}</li>`).join('')}</ul></details>`,
    );
  }
  if (d.fieldLog && d.fieldLog.length > 0) {
    out.push(
      `<details class="log"><summary>${b('Field log')} (${num(d.fieldLog.length)})</summary><ul>${d.fieldLog.map((l) => `<li>${esc(l)}</li>`).join('')}</ul></details>`,
    );
  }
  const places = countBy(files, (f) => f.place).slice(0, 12);
  if (places.length > 0) out.push(`<p>${b('Places:')} ${places.map(([p, n]) => `${esc(p)} <span class="n">${num(n)}</span>`).join(', ')}</p>`);
  const keywords = countBy(
    files.flatMap((f) => (f.keywords ?? []).map((k) => k.toLowerCase())),
    (k) => k,
  ).slice(0, 20);
  if (keywords.length > 0) out.push(`<p>${b('Most used keywords:')} ${keywords.map(([k]) => esc(k)).join(', ')}</p>`);

  const shown = chooseFiles(files, perDay);
  out.push(
    `<p class="meta">${
      shown.length < files.length
        ? `Showing ${num(shown.length)} of ${num(files.length)}: starred and approved first.`
        : `All ${plural(files.length, 'file', 'files')}, in the order they were shot.`
    }</p>`,
  );
  out.push(`<div class="sheet">${shown.map(figure).join('')}</div></section>`);
  return out.join('\n');
}

function figure(f: ReportFile): string {
  const img = f.thumb
    ? `<img src="data:image/jpeg;base64,${esc(f.thumb)}" alt="" loading="lazy" decoding="async">`
    : '<div class="noimg">No preview</div>';
  const cap: string[] = [`<b>${esc(f.fileName)}</b>`];
  if (f.time || f.length) cap.push(`<span class="t">${esc(f.time)}${f.kind === 'clip' && f.length ? ` · ${esc(f.length)}` : ''}</span>`);
  if (f.rating && f.rating > 0) cap.push(`<span class="stars">${'★'.repeat(Math.min(5, Math.round(f.rating)))}</span>`);
  if (f.place) cap.push(`<span class="p">${esc(f.place)}</span>`);
  const tech = [f.tech ?? '', f.offloaded ? '✓ offload' : ''].filter((t) => t).join(' · ');
  if (tech) cap.push(`<span class="tech">${esc(tech)}</span>`);
  if (f.caption) cap.push(`<span class="c">${esc(f.caption)}</span>`);
  return `<figure>${img}<figcaption>${cap.join('')}</figcaption></figure>`;
}

function styleSheet(accent: string): string {
  return `:root{--ink:#141b24;--muted:#5b6676;--rule:#d5dbe3;--paper:#fbfcfd;--accent:${accent}}
html[data-theme="dark"]{--ink:#e8edf3;--muted:#9aa6b5;--rule:#2c3a4a;--paper:#121921;-webkit-print-color-adjust:exact;print-color-adjust:exact}
html[data-theme="dark"] img,html[data-theme="dark"] .noimg{background:#1d2733}
*{box-sizing:border-box}
body{margin:0;font:14px/1.5 system-ui,-apple-system,"Segoe UI",Cantarell,"Noto Sans",sans-serif;color:var(--ink);background:var(--paper)}
main{max-width:1200px;margin:0 auto;padding:24px}
h1{font-size:30px;margin:8px 0 4px}h2{font-size:20px;margin:0 0 6px}h3{font-size:14px;margin:0 0 6px}
.meta,.n,.t{color:var(--muted)}.n{font-size:12px}
header{border-bottom:2px solid var(--ink);padding-bottom:16px;margin-bottom:8px}
.brand{display:flex;align-items:center;gap:12px}.brand img{max-height:56px;max-width:220px}.brand .co{font-size:15px;font-weight:600;color:var(--muted)}
.summary{display:flex;flex-wrap:wrap;gap:6px 18px;margin:10px 0}
.tallies{display:grid;grid-template-columns:repeat(auto-fit,minmax(320px,1fr));gap:18px;margin-top:12px}
table.tally{border-collapse:collapse;width:100%;font-size:13px}table.tally th,table.tally td{text-align:left;padding:3px 6px;border-bottom:1px solid var(--rule)}
table.tally .n{text-align:right;font-variant-numeric:tabular-nums;font-size:13px}
section.day{border-top:1px solid var(--rule);padding-top:16px;margin-top:16px;break-before:page}
section.day:first-of-type{break-before:auto;border-top:none;margin-top:8px}
section.day p{margin:4px 0}
details.log{margin:6px 0}details.log ul{columns:2;margin:4px 0;padding-left:18px}
.sheet{display:grid;grid-template-columns:repeat(auto-fill,minmax(200px,1fr));gap:14px;margin-top:10px}
figure{margin:0}figure img,.noimg{width:100%;aspect-ratio:3/2;object-fit:cover;border-radius:4px;display:block}
.noimg{display:flex;align-items:center;justify-content:center;background:#eef1f5;color:var(--muted);font-size:12px}
figcaption{font-size:12px;display:flex;flex-direction:column;margin-top:4px}
figcaption .p{color:var(--accent)}figcaption .tech{font-size:11px;color:var(--muted);font-variant-numeric:tabular-nums}
.stars{color:#c18c0f}
footer{margin-top:28px;border-top:1px solid var(--rule);padding-top:10px;font-size:12px;color:var(--muted)}
@media print{.sheet{grid-template-columns:repeat(4,1fr)}html:not([data-theme="dark"]) body{background:#fff}}`;
}

/** The report page. */
export function reportPage(input: ReportInput): string {
  const brand = input.brand ?? {};
  const accent = brand.accent && /^#[0-9a-fA-F]{6}$/.test(brand.accent) ? brand.accent : '#1f6fd1';
  const brandName = brand.name?.trim() ?? '';
  const logo = logoAccepted(brand.logo) ? brand.logo! : '';
  const dated = input.days.filter((d) => d.day !== NO_DATE && /^\d{4}-\d\d-\d\d$/.test(d.day));
  const ordered = [...dated, ...input.days.filter((d) => !dated.includes(d))];
  const all = input.days.flatMap((d) => d.files);
  const clips = all.filter((f) => f.kind === 'clip');
  const clipSeconds = clips.reduce((n, f) => n + (f.seconds ?? 0), 0);

  const head: string[] = [];
  if (logo || brandName) {
    head.push(
      `<div class="brand">${logo ? `<img src="${esc(logo)}" alt="${esc(brandName)}">` : ''}${brandName ? `<span class="co">${esc(brandName)}</span>` : ''}</div>`,
    );
  }
  head.push(`<h1>${esc(input.title)}</h1>`);
  const range = dated.length === 0 ? '' : dated.length === 1 ? headingDate(dated[0]!.day) : `${headingDate(dated[0]!.day)} – ${headingDate(dated[dated.length - 1]!.day)}`;
  const meta = [input.client, range, input.credit].filter((s) => s.trim());
  head.push(`<div class="meta">${meta.map(esc).join(' · ')}</div>`);
  const summary: string[] = [`<span><b>${num(all.length)}</b> files (${num(all.length - clips.length)} stills, ${num(clips.length)} clips)</span>`];
  if (dated.length > 0) summary.push(`<span><b>${num(dated.length)}</b> ${dated.length === 1 ? 'day' : 'days'}</span>`);
  if (clips.length > 0) summary.push(`<span><b>${durationText(clipSeconds)}</b> of video recorded</span>`);
  const cams = countBy(all, (f) => f.camera);
  if (cams.length > 0) summary.push(`<span>${cams.map(([c, n]) => `${esc(c)}: ${num(n)}`).join(' · ')}</span>`);
  head.push(`<div class="summary">${summary.join('')}</div>`);
  head.push(
    `<div class="tallies"><div><h3>By crew member</h3>${tallyTable(tally(input.days, (f) => f.by), 'Who', input.roles)}</div><div><h3>By camera</h3>${tallyTable(tally(input.days, (f) => f.camera), 'Camera')}</div></div>`,
  );
  if (input.shotList && input.shotList.length > 0) {
    const shot = input.shotList.filter((s) => s.startsWith('✓')).length;
    head.push(
      `<details class="log" open><summary>${b('Shot list')} (${num(shot)} of ${num(input.shotList.length)} shot)</summary><ul>${input.shotList.map((s) => `<li>${esc(s)}</li>`).join('')}</ul></details>`,
    );
  }

  const anyTides = input.days.some((d) => d.tides);
  const foot =
    (brandName ? `Prepared by ${esc(brandName)}. ` : '') +
    `Made with Quenwick on ${esc(input.generated)}.` +
    ' Times are camera-clock times; sun, moon and tide times are local time at each day\'s main location, for a flat horizon.' +
    (anyTides
      ? ' Tide predictions from TICON-3 tide gauge constants (Hart-Davis, M. G., Dettmering, D., Seitz, F. (2022): TICON-3: Tidal Constants based on GESLA-3 sea-level records from globally distributed tide gauges including gauge type information (data). PANGAEA), relative to mean sea level; for the record only, not for navigation.'
      : '') +
    ' Keywords and captions were suggested by AI and reviewed.';

  return `<!DOCTYPE html>
<html lang="en"${brand.theme === 'dark' ? ' data-theme="dark"' : ''}>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${esc(input.title)} · shoot report</title>
<style>${styleSheet(accent)}</style>
</head>
<body>
<main>
<header>
${head.join('\n')}
</header>
${ordered.map((d) => daySection(d, input.perDay)).join('\n')}
<footer>${foot}</footer>
</main>
<script type="application/json" id="quenwick-summary">${summaryText(input.summary)}</script>
</body>
</html>
`;
}
