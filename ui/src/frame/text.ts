// Small text rules shared by the frame's screens: counts with the locale's
// digit grouping and singular words for a count of one, and the one rule that
// turns any failure into text. Nothing here touches the page or the back end.

/** A count with the locale's digit grouping ("1,234"). */
export function num(n: number): string {
  return n.toLocaleString();
}

/** "1 camera", "2 cameras", "1,234 clips". */
export function counted(n: number, one: string, many: string): string {
  return `${num(n)} ${n === 1 ? one : many}`;
}

/**
 * A failure as text: a text stays as it is, an error object gives its
 * message, anything else its JSON form.
 */
export function failureText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  try {
    const json = JSON.stringify(e);
    return json === undefined ? String(e) : json;
  } catch {
    return String(e);
  }
}
