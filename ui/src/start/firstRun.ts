// The start screen's first-run question: saving it marks it asked, and a media
// choice left on "auto" is stored as "both".

import type { Prefs } from '../settings/prefs';

export function firstRunPrefs(p: Prefs): Prefs {
  return { ...p, asked: true, media: p.media === 'auto' ? 'both' : p.media };
}
