// Small text rules shared by the frame's screens: counts with the locale's
// digit grouping and singular words for a count of one. Failures become text
// through the bridge's errorText. Nothing here touches the page or the back end.

/** A count with the locale's digit grouping ("1,234"). */
export function num(n: number): string {
  return n.toLocaleString();
}

/** "1 camera", "2 cameras", "1,234 clips". */
export function counted(n: number, one: string, many: string): string {
  return `${num(n)} ${n === 1 ? one : many}`;
}

/** The stages a reading of the job's folders may count, in the words of its line. */
const READ_STAGES: Record<string, [string, string]> = { photos: ['photo', 'photos'], clips: ['clip', 'clips'], 'clip GPS': ['clip track', 'clip tracks'] };

/** One line of the reading's detail: a stage's count, with what its bar shows. */
export interface ReadingLine {
  text: string;
  done: number;
  total: number;
}

/**
 * The reading's detail, one line per stage seen, in the scans' order ("Reading clips: 4 of 5",
 * with a bar), and "Reading files…" until the stills or the clips have said how many there are;
 * any other work holding the reading (a merge) by its own name.
 */
export function readingLines(stages: readonly { stage: string; done: number; total: number }[]): ReadingLine[] {
  const order = Object.keys(READ_STAGES);
  const rank = (s: string) => (order.includes(s) ? order.indexOf(s) : order.length);
  // A stage that counted nothing to read ("0 of 0") has nothing to show: its scan is done.
  const lines = [...stages]
    .filter((s) => !READ_STAGES[s.stage] || s.total > 0)
    .sort((a, b) => rank(a.stage) - rank(b.stage))
    .map((s) => ({
      text: READ_STAGES[s.stage] ? `Reading ${s.stage}: ${num(s.done)} of ${num(s.total)}` : `${s.stage}…`,
      done: s.done,
      total: s.total,
    }));
  if (!stages.some((s) => (s.stage === 'photos' || s.stage === 'clips') && s.total > 0)) lines.unshift({ text: 'Reading files…', done: 0, total: 0 });
  return lines;
}

/**
 * The line shown while the job's folders are read: "Reading the folders… 40 of 85 photos" once
 * the scan counts them; any other work holding the reading (a merge) by its own name.
 */
export function readingLine(stages: readonly { stage: string; done: number; total: number }[]): string {
  const counts: string[] = [];
  for (const s of stages) {
    const words = READ_STAGES[s.stage];
    if (!words) return `${s.stage}…`;
    if (s.total > 0) counts.push(`${num(s.done)} of ${counted(s.total, ...words)}`);
  }
  return counts.length > 0 ? `Reading the folders… ${counts.join(', ')}` : 'Reading the folders…';
}
