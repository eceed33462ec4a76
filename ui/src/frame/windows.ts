// Job windows: every window loads the same page with its own state. A job
// window's label starts "job-" so that the shell gives it the bridge.

/** "job-" and the time in milliseconds since 1970 in base 36. */
export function jobWindowLabel(nowMs: number): string {
  return `job-${Math.floor(nowMs).toString(36)}`;
}

export const JOB_WINDOW = {
  title: 'Quenwick',
  width: 1320,
  height: 860,
  minWidth: 1040,
  minHeight: 680,
} as const;

/** The site's suggestion page, with the version when it is known. */
export function suggestUrl(siteAddress: string, version: string | null): string {
  const base = `${siteAddress}suggest`;
  return version ? `${base}?v=${encodeURIComponent(version)}` : base;
}
