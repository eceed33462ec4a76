// What the status bar at the bottom of the window says: the busy task with its
// progress, else the background previews, the problems and the size of the
// log. Pure: the bar component only arranges these texts.

import type { BusyTask, Progress } from '../core/state';
import { num } from '../core/text';

export type StatusView =
  | { kind: 'hidden' }
  | { kind: 'busy'; text: string; progress: Progress | null }
  | { kind: 'quiet'; previews: string | null; problems: string | null; entries: string };

export function statusView(busy: Pick<BusyTask, 'label' | 'progress'> | null, previews: Progress | null, entries: number, problems: number): StatusView {
  if (busy) {
    const text = busy.progress
      ? `${busy.label}: ${num(busy.progress.done)} of ${num(busy.progress.total)}`
      : `${busy.label}…`;
    return { kind: 'busy', text, progress: busy.progress };
  }
  if (!previews && entries === 0) return { kind: 'hidden' };
  return {
    kind: 'quiet',
    previews: previews ? `Making previews in the background: ${num(previews.done)} of ${num(previews.total)} · ` : null,
    problems: problems > 0 ? `${num(problems)} ${problems === 1 ? 'problem' : 'problems'} ·` : null,
    entries: `${num(entries)} ${entries === 1 ? 'log entry' : 'log entries'}`,
  };
}
