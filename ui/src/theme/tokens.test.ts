// The design tokens are set in theme/ alone: every other sheet takes its colours from them, so
// a light or dark look is changed in one place.
import { readFileSync } from 'node:fs';
import { expect, it } from 'vitest';

// The test runner hands style sheets over empty, so they are read as the files they are.
const paths = Object.keys(import.meta.glob(['../**/*.css', '!./**']));
const sheets = Object.fromEntries(paths.map((p) => [p, readFileSync(new URL(p, import.meta.url), 'utf8')]));

it('no sheet outside the theme names a colour of its own', () => {
  const raw = /#[0-9a-fA-F]{3,8}\b|\b(?:rgba?|hsla?)\(|:\s*(?:white|black)\b/;
  const found = Object.entries(sheets).flatMap(([path, text]) =>
    text.split('\n').flatMap((line, i) => (raw.test(line.replace(/\/\*.*?\*\//g, '')) ? [`${path}:${i + 1}: ${line.trim()}`] : [])),
  );
  expect(Object.keys(sheets).length).toBeGreaterThan(10);
  expect(found).toEqual([]);
});
