// Dates as the start screen and the overview write them.

/** The locale's date of an ISO time ("saved {date}"); the text itself when it isn't a date. */
export function savedDate(iso: string, locale?: string): string {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleDateString(locale);
}
