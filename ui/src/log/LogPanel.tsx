// The activity log panel: the last 400 entries, each with its time, styled by
// tone. Entries are text from files and tools: shown as text, never markup.

import { useEffect, useRef } from 'preact/hooks';
import { panelEntries, type LogEntry } from '../core/log';

export function LogPanel({ entries }: { entries: readonly LogEntry[] }) {
  const shown = panelEntries(entries);
  const list = useRef<HTMLOListElement>(null);
  useEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [entries.length]);
  return (
    <section class="q-log" aria-label="Activity log">
      {shown.length === 0 ? (
        <p class="q-muted q-log-empty">Nothing has happened yet.</p>
      ) : (
        <ol class="q-log-list" ref={list} tabIndex={0}>
          {shown.map((e, i) => (
            <li key={entries.length - shown.length + i} class={`q-log-entry q-log-${e.tone}`}>
              <time class="q-log-at">{e.at}</time>
              <span class="q-log-text">{e.text}</span>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
