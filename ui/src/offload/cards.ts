// The sources' logic: a card's camera from what the files say, the earlier offload of the
// same card and whether its roll can be reused, and the set of volumes not to add again.
// Pure functions; a card is never offered as reusable when its files changed.

export interface CardCamera {
  kind: 'clip' | 'still' | 'sound' | string;
  file: string;
  make: string;
  model: string;
  serial: string;
}

export interface Camera {
  make: string;
  model: string;
  serial: string;
  file: string;
}

/** A serial as read from a file, or "" when it is empty, all zeros or a list of bytes. */
export function cleanSerial(serial: string): string {
  const s = serial.trim();
  if (s === '' || /^0+$/.test(s.replace(/\s/g, '')) || /^\d{1,3}( \d{1,3}){3,}$/.test(s)) return '';
  return s;
}

const KIND_ORDER = ['clip', 'still', 'sound'];

/**
 * A file names a camera body when it gives a serial, or a make with its model. A model alone is
 * what an encoder tag leaves ("Lavf59.27.100" from a clip cut in software), not a body.
 */
function namesBody(c: CardCamera): boolean {
  return cleanSerial(c.serial ?? '') !== '' || (!!c.make?.trim() && !!c.model?.trim());
}

/**
 * The card's camera: the first of clip, still, sound that says a serial or a model; but when
 * that one names no camera body and a later kind's file does, the body wins.
 */
export function cameraOf(list: readonly CardCamera[]): Camera | undefined {
  const told = KIND_ORDER.map((kind) => list.find((x) => x.kind === kind && (x.serial?.trim() || x.model?.trim()))).filter(
    (c): c is CardCamera => c !== undefined,
  );
  const first = told[0];
  if (!first) return undefined;
  const c = namesBody(first) ? first : (told.find(namesBody) ?? first);
  return { make: c.make?.trim() ?? '', model: c.model?.trim() ?? '', serial: cleanSerial(c.serial ?? ''), file: c.file ?? '' };
}

export function cameraLine(c: Camera): string {
  const firstWord = c.make.split(/\s+/)[0]?.toUpperCase() ?? '';
  const name = c.model && firstWord && c.model.toUpperCase().startsWith(firstWord) ? c.model : [c.make, c.model].filter(Boolean).join(' ') || 'A camera';
  const serial = c.serial ? `, serial ${c.serial}` : ', no serial number in the file';
  const file = c.file.split('/').filter(Boolean).pop();
  return `${name}${serial}${file ? ` (read from ${file})` : ''}`;
}

export interface Relation {
  kind: 'same' | 'grown' | 'changed' | 'different' | string;
  added?: unknown[];
  gone?: unknown[];
  changed?: unknown[];
}

export interface HistoryRow {
  id: string;
  status?: string;
  started: string;
  finished?: string | null;
  rollPath?: string;
  dests?: string[];
  safe?: boolean;
  notSafeBecause?: string[];
}

export interface Previous {
  row: HistoryRow;
  relation: Relation;
}

function whenText(row: HistoryRow): string {
  const t = new Date(row.finished || row.started);
  if (Number.isNaN(t.getTime())) return '';
  const day = t.toLocaleDateString(undefined, { day: 'numeric', month: 'short' });
  const time = t.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  return ` ${day} ${time}`;
}

/** What the screen says of the earlier offload, whether its roll may be reused, and the tone. */
export function earlierOffload(prev: Previous | undefined | null, wholeVolume: boolean): { text: string; reuse: boolean; tone: 'ok' | 'warn' } | undefined {
  if (!prev) return undefined;
  const it = wholeVolume ? 'This card' : 'This folder';
  const the = wholeVolume ? 'the card' : 'the folder';
  const when = `${whenText(prev.row)}${prev.row.rollPath ? ` as ${prev.row.rollPath}` : ''}`;
  const r = prev.relation;
  const n = (l: unknown[] | undefined) => (Array.isArray(l) ? l.length : 0);
  switch (r.kind) {
    case 'same': {
      if (prev.row.safe)
        return { text: `${it} was offloaded${when}, and nothing on it has changed. Copying again checks every file on the drives against ${the}.`, reuse: true, tone: 'ok' };
      const why = prev.row.notSafeBecause?.[0] ? `: ${prev.row.notSafeBecause[0]}` : '.';
      // A run that ended ("done") finished; it only fell short of Safe to format.
      if (prev.row.status === 'done')
        return {
          text: `${it} was offloaded${when}, but it wasn't Safe to format${why} Copying again into the same folders checks every copy and adds what's missing.`,
          reuse: true,
          tone: 'warn',
        };
      return {
        text: `${it} was offloaded${when}, but that offload didn't finish${why} Copying again into the same folders finishes it.`,
        reuse: true,
        tone: 'warn',
      };
    }
    case 'grown': {
      const added = n(r.added);
      return { text: `${it} was offloaded${when}. ${added} new file${added === 1 ? '' : 's'} since then: only those are copied; the rest are checked.`, reuse: true, tone: 'ok' };
    }
    case 'changed': {
      const counts = [
        [n(r.gone), 'gone'],
        [n(r.changed), 'changed'],
        [n(r.added), 'new'],
      ]
        .filter(([c]) => c !== 0)
        .map(([c, w]) => `${c} ${w}`)
        .join(', ');
      return {
        text: `${it} was offloaded${when}, and it has changed since (${counts}): clips deleted in camera, or a partial format. It gets a new roll so the earlier copy stays as it was.`,
        reuse: false,
        tone: 'warn',
      };
    }
    default:
      return undefined;
  }
}

/** True when `path` is `base` or lies under it (trailing separators ignored). */
export function equalOrUnder(path: string, base: string): boolean {
  const p = path.replace(/[/\\]+$/, '');
  const b = base.replace(/[/\\]+$/, '');
  if (b === '') return p === '' || path.startsWith('/');
  return p === b || p.startsWith(`${b}/`) || p.startsWith(`${b}\\`);
}

/** The seen set trimmed: a path stays only while it is mounted or a source. */
export function trimSeen(seen: ReadonlySet<string>, mounted: readonly string[], sources: readonly string[]): Set<string> {
  return new Set([...seen].filter((p) => mounted.includes(p) || sources.includes(p)));
}
