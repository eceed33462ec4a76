// Unexpected script errors of a page: how an uncaught error or rejection is
// written as text, and the once-per-page-life rule for reporting it. The
// listener wiring lives in the frame; this module only decides.

/** "{name}: {message}" and up to five further stack lines; a text as it is; else JSON. */
export function uncaughtText(reason: unknown): string {
  if (reason instanceof Error) {
    const head = `${reason.name}: ${reason.message}`;
    const stack = (reason.stack ?? '').split('\n').map((l) => l.trimEnd());
    // Engines start the stack with the head line itself; skip it.
    const rest = stack.filter((l, i) => !(i === 0 && l.startsWith(reason.name))).filter((l) => l.trim() !== '');
    return [head, ...rest.slice(0, 5)].join('\n');
  }
  if (typeof reason === 'string') return reason;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

export function firstLine(text: string): string {
  const i = text.indexOf('\n');
  return i < 0 ? text : text.slice(0, i);
}

export interface ErrorReport {
  text: string;
  logLine: string;
  toast: string;
}

/** Reports each error key (first line, cut to 200 characters) once. */
export class UncaughtErrors {
  private seen = new Set<string>();

  /** The report for a new error, or null when this key was reported before. */
  take(reason: unknown): ErrorReport | null {
    const text = uncaughtText(reason);
    const line = firstLine(text);
    const key = line.slice(0, 200);
    if (this.seen.has(key)) return null;
    this.seen.add(key);
    return {
      text,
      logLine: `Something went wrong: ${line}`,
      toast: `Something went wrong: ${line.slice(0, 120)}. Quenwick carries on, but a report helps fix it.`,
    };
  }
}
