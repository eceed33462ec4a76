// Reading the logs of slate and logging apps and of sound reports as one table:
// Avid ALE with its Heading, Column and Data sections, tab-separated text, and
// CSV with quoted cells and a byte-order mark. Pure: text in, table out; a
// table never guesses at columns it wasn't given.

export interface LogTable {
  columns: string[];
  /** The data rows, every cell trimmed. */
  rows: string[][];
  /** An ALE's heading (name to value); empty for other tables. */
  heading: Record<string, string>;
}

const dropBom = (text: string) => (text.startsWith('\uFEFF') ? text.slice(1) : text);
const blank = (cells: readonly string[]) => cells.every((c) => c === '');

/** An ALE by its name, or by a line reading "Heading" within the first 200 characters. */
export function isAle(fileName: string, text: string): boolean {
  if (/\.ale$/i.test(fileName)) return true;
  return text.slice(0, 200).split(/\r\n|\r|\n/).some((l) => l.trim() === 'Heading');
}

function readAle(text: string): LogTable {
  const out: LogTable = { columns: [], rows: [], heading: {} };
  let section: 'Heading' | 'Column' | 'Data' | null = null;
  let columnsRead = false;
  for (const line of dropBom(text).split(/\r\n|\r|\n/)) {
    const t = line.trim();
    if (t === 'Heading' || t === 'Column' || t === 'Data') {
      section = t;
      continue;
    }
    if (t === '') continue;
    if (section === 'Heading') {
      const [name, ...rest] = line.split('\t');
      out.heading[name!.trim()] = rest.join('\t').trim();
    } else if (section === 'Column' && !columnsRead) {
      out.columns = line.trimEnd().split('\t').map((c) => c.trim());
      columnsRead = true;
    } else if (section === 'Data') {
      out.rows.push(line.split('\t').map((c) => c.trim()));
    }
  }
  return out;
}

/** Cells of a CSV text, trimmed: quoted stretches with doubled quotes; CR, LF or CR LF ends a row. */
function csvRows(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = '';
  const special = /[",\r\n]/g;
  let i = 0;
  while (i < text.length) {
    special.lastIndex = i;
    const m = special.exec(text);
    // Plain text up to the next quote, comma or line end is taken in one piece.
    const at = m ? m.index : text.length;
    cell += text.slice(i, at);
    if (!m) break;
    const ch = m[0];
    i = at + 1;
    if (ch === '"') {
      // A quoted stretch: up to a lone quote, two quotes standing for one.
      for (;;) {
        const close = text.indexOf('"', i);
        if (close < 0) {
          cell += text.slice(i);
          i = text.length;
          break;
        }
        cell += text.slice(i, close);
        if (text[close + 1] === '"') {
          cell += '"';
          i = close + 2;
        } else {
          i = close + 1;
          break;
        }
      }
    } else if (ch === ',') {
      row.push(cell.trim());
      cell = '';
    } else {
      if (ch === '\r' && text[i] === '\n') i++;
      row.push(cell.trim());
      rows.push(row);
      row = [];
      cell = '';
    }
  }
  if (cell !== '' || row.length > 0) {
    row.push(cell.trim());
    rows.push(row);
  }
  return rows;
}

function readDelimited(text: string): LogTable {
  const body = dropBom(text);
  const firstLine = body.split(/\r?\n/, 1)[0] ?? '';
  const tabbed = firstLine.includes('\t') && !firstLine.includes(',');
  const all = tabbed
    ? body
        .split(/\r?\n/)
        .filter((l) => l.trim() !== '')
        .map((l) => l.split('\t').map((c) => c.trim()))
    : csvRows(body).filter((r) => !blank(r));
  const [head, ...data] = all;
  return { columns: head ?? [], rows: data, heading: {} };
}

/**
 * The table of a log file. Throws "{file name} has no column names." when the
 * file gives none, so that nothing is matched against a table without them.
 */
export function readLog(fileName: string, text: string): LogTable {
  const table = isAle(fileName, text) ? readAle(text) : readDelimited(text);
  if (table.columns.every((c) => c === '')) throw new Error(`${fileName} has no column names.`);
  return table;
}

/** "{file name}: {rows} rows, columns {names}." */
export function tableLine(fileName: string, table: LogTable): string {
  return `${fileName}: ${table.rows.length} rows, columns ${table.columns.join(', ')}.`;
}
