// The window-shell services a browser tab gives in place of the desktop's: its own dialogs
// (alert, confirm and prompt, which browser tests answer) and its own window. Services the
// program itself answers (app information, events, exit) are not here.

import { browserToken } from './transport';

export type LocalService = (args: Record<string, unknown>) => unknown;

function text(value: unknown, fallback = ''): string {
  return typeof value === 'string' ? value : fallback;
}

// The answer to an open dialog typed as text: one path, or a JSON list of paths.
export function pathsFromPrompt(answer: string | null, multiple: boolean): string | string[] | null {
  if (answer === null || answer.trim() === '') return null;
  const trimmed = answer.trim();
  let paths: string[] = [trimmed];
  if (trimmed.startsWith('[')) {
    try {
      const parsed: unknown = JSON.parse(trimmed);
      if (Array.isArray(parsed)) paths = parsed.filter((p): p is string => typeof p === 'string');
    } catch {
      // Not a list: the text is one path.
    }
  }
  return multiple ? paths : (paths[0] ?? null);
}

export function browserShell(label: string, scope: Window = window): Record<string, LocalService> {
  const own = (args: Record<string, unknown>) => {
    const target = args.label;
    if (target !== undefined && target !== null && target !== label) throw `No window is labelled ${String(target)}.`;
  };
  return {
    message(args) {
      const body = args.title ? `${text(args.title)}\n\n${text(args.message)}` : text(args.message);
      if (args.buttons === 'okCancel' || args.buttons === 'yesNo') return scope.confirm(body);
      scope.alert(body);
      return true;
    },
    open(args) {
      const title = text(args.title, args.directory ? 'Choose a folder' : 'Choose a file');
      return pathsFromPrompt(scope.prompt(title, text(args.defaultPath)), args.multiple === true);
    },
    save(args) {
      return pathsFromPrompt(scope.prompt(text(args.title, 'Save as'), text(args.defaultPath)), false);
    },
    window_create(args) {
      const target = text(args.label);
      if (!/^job-[0-9a-z]+$/.test(target)) throw `A new window's label must be "job-" and letters or digits, not "${target}".`;
      // The new window starts from the address with the token: the host keeps no cookie.
      const query = new URLSearchParams({ window: target, token: browserToken(scope) });
      const opened = scope.open(`/?${query}`, target);
      if (!opened) throw 'The browser blocked the new window.';
      return null;
    },
    window_set_title(args) {
      own(args);
      scope.document.title = text(args.title);
      return null;
    },
    window_set_focus(args) {
      own(args);
      scope.focus();
      return null;
    },
    async window_set_fullscreen(args) {
      own(args);
      const doc = scope.document;
      if (args.fullscreen === false) {
        if (doc.fullscreenElement) await doc.exitFullscreen();
      } else if (!doc.fullscreenElement) {
        await doc.documentElement.requestFullscreen();
      }
      return null;
    },
    window_request_attention(args) {
      own(args);
      return null;
    },
    window_close(args) {
      own(args);
      scope.close();
      return null;
    },
    window_destroy(args) {
      own(args);
      scope.close();
      return null;
    },
    // A tab's close is guarded with beforeunload by the page itself.
    window_hold_close(args) {
      own(args);
      return null;
    },
    window_state(args) {
      own(args);
      return {
        label,
        title: scope.document.title,
        width: scope.innerWidth,
        height: scope.innerHeight,
        fullscreen: scope.document.fullscreenElement !== null,
        maximized: false,
        focused: scope.document.hasFocus(),
      };
    },
    windows() {
      return [label];
    },
  };
}
