// Notes another offload tool leaves in the inbox folder when it has copied a card: reading one,
// and whether its copy may join the open job without asking. Any local process can leave a
// note, so a note is only ever a suggestion: by itself, only an existing folder that isn't "/"
// and isn't on a system volume is added; everything else is asked about.

export interface InboxNote {
  name: string;
  text: string;
}

export interface ParsedNote {
  destination: string;
  preset?: string;
  sources?: string;
  started?: string;
}

/** The note's fields, or undefined when it is unusable (wrong format, a bad destination). */
export function parseNote(text: string): ParsedNote | undefined {
  const fields = new Map<string, string>();
  const body = text.startsWith('\uFEFF') ? text.slice(1) : text;
  for (const raw of body.split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    const tab = line.indexOf('\t');
    if (tab < 1) continue;
    fields.set(line.slice(0, tab), line.slice(tab + 1));
  }
  if (fields.get('format') !== '1') return undefined;
  const destination = (fields.get('destination') ?? '').trim();
  if (!destination.startsWith('/') || destination.includes('{')) return undefined;
  const note: ParsedNote = { destination };
  const preset = fields.get('preset');
  if (preset) note.preset = preset;
  const sources = fields.get('sources');
  if (sources) note.sources = sources;
  const started = fields.get('started');
  if (started && /^\d{14}$/.test(started)) note.started = started;
  return note;
}

/** The destination equals one of the folders or lies inside one. */
export function inFolders(destination: string, folders: readonly string[]): boolean {
  return folders.some((f) => destination === f || destination.startsWith(f.endsWith('/') ? f : `${f}/`));
}

/**
 * Whether "autoAdd" may add the destination without asking: it exists as a folder (asked of the
 * program by the caller), isn't "/", and isn't on a volume the program calls a system volume.
 */
export function mayAddByItself(destination: string, isFolder: boolean, systemVolumes: readonly string[]): boolean {
  const path = destination.replace(/\/+$/, '');
  if (!isFolder || path === '') return false;
  return !systemVolumes.some((v) => {
    const root = v.replace(/\/+$/, '');
    return root === '' || path === root || path.startsWith(`${root}/`);
  });
}

/** The last component of the destination, for the question and the messages. */
export function lastComponent(path: string): string {
  return path.replace(/\/+$/, '').split('/').pop() || path;
}
