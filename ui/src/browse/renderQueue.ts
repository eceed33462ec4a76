// The touch-up screen's renders: never two `develop_render` calls at once, and one waiting
// request at most. A change of settings asks at once for a draft and, 260 ms after the last
// change, for the full render of the same settings; a request waiting for the call in flight
// is replaced by a newer one. An answer for a picture that is no longer the current one is
// dropped, so a slow render can never put another picture's image on the screen.

import type { DevelopParams, DevelopPicture } from '../bridge/commands';

export interface RenderRequest {
  path: string;
  params: DevelopParams;
  draft: boolean;
}

export type RenderAnswer = { request: RenderRequest } & ({ picture: DevelopPicture } | { failure: unknown });

/** The pause after the last change before the full render is asked for. */
export const FULL_RENDER_MS = 260;

export class RenderQueue {
  private inFlight = false;
  private next: RenderRequest | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private current = '';

  constructor(
    private readonly send: (r: RenderRequest) => Promise<DevelopPicture>,
    private readonly shown: (a: RenderAnswer) => void,
  ) {}

  /** The picture whose answers are shown; changing it forgets the waiting request and the timer. */
  setPath(path: string): void {
    if (path === this.current) return;
    this.current = path;
    this.cancel();
  }

  /** A change of settings: a draft now, the full render once the changes pause. */
  changed(params: DevelopParams): void {
    const path = this.current;
    this.put({ path, params, draft: true });
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.put({ path, params, draft: false }), FULL_RENDER_MS);
  }

  /** A full render of these settings, with no draft first (a new picture, crop mode toggled). */
  full(params: DevelopParams): void {
    clearTimeout(this.timer);
    this.put({ path: this.current, params, draft: false });
  }

  /** Forgets the timer and the waiting request; the call in flight ends unseen if its picture goes. */
  cancel(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.next = null;
  }

  private put(r: RenderRequest): void {
    if (this.inFlight) {
      this.next = r;
      return;
    }
    this.inFlight = true;
    this.send(r).then(
      (picture) => this.done({ request: r, picture }),
      (failure: unknown) => this.done({ request: r, failure }),
    );
  }

  private done(a: RenderAnswer): void {
    this.inFlight = false;
    if (a.request.path === this.current) this.shown(a);
    const waiting = this.next;
    this.next = null;
    if (waiting) this.put(waiting);
  }
}
