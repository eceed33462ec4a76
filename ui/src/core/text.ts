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
