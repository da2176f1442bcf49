// Turns the live view's pointer, wheel and keys into input-channel messages while control is
// allowed. Moves and wheel turns are coalesced to one message each per animation frame.
import { buttonName, isBrowserKey, pictureRect, toPicturePoint, wheelUnits } from './inputRules';
import type { ViewerMessage } from './viewerMessage';

export interface CaptureTarget {
  stage: HTMLElement;
  video: HTMLVideoElement;
  // Read on every event, so a change of the scale mode needs no new capture.
  contain: () => boolean;
}

export interface FrameScheduler {
  request: (callback: () => void) => number;
  cancel: (handle: number) => void;
}

const animationFrames: FrameScheduler = {
  request: (callback) => window.requestAnimationFrame(callback),
  cancel: (handle) => window.cancelAnimationFrame(handle),
};

export class RemoteInputCapture {
  private readonly cleanups: Array<() => void> = [];
  private pendingMove: { x: number; y: number } | null = null;
  private moveFrame = 0;
  private wheelX = 0;
  private wheelY = 0;
  private wheelFrame = 0;
  // "b:" and a button, "k:" and a key code: what the host holds down for this viewer.
  private readonly held = new Set<string>();

  constructor(
    private readonly target: CaptureTarget,
    private readonly send: (message: ViewerMessage) => void,
    private readonly frames: FrameScheduler = animationFrames,
  ) {
    const { stage } = target;
    this.listen(stage, 'pointermove', (event) => this.onPointerMove(event as PointerEvent));
    this.listen(stage, 'pointerdown', (event) => this.onButton(event as PointerEvent, true));
    this.listen(stage, 'pointerup', (event) => this.onButton(event as PointerEvent, false));
    this.listen(stage, 'wheel', (event) => this.onWheel(event as WheelEvent), { passive: false });
    this.listen(stage, 'keydown', (event) => this.onKey(event as KeyboardEvent, true));
    this.listen(stage, 'keyup', (event) => this.onKey(event as KeyboardEvent, false));
    this.listen(stage, 'pointercancel', () => this.releaseAll());
    this.listen(stage, 'blur', () => this.releaseAll());
    this.listen(window, 'blur', () => this.releaseAll());
    this.listen(document, 'visibilitychange', () => {
      if (document.visibilityState !== 'visible') this.releaseAll();
    });
    this.listen(stage, 'contextmenu', (event) => event.preventDefault());
  }

  dispose(): void {
    this.releaseAll();
    if (this.moveFrame) this.frames.cancel(this.moveFrame);
    if (this.wheelFrame) this.frames.cancel(this.wheelFrame);
    this.moveFrame = this.wheelFrame = 0;
    this.pendingMove = null;
    this.wheelX = this.wheelY = 0;
    for (const cleanup of this.cleanups.splice(0)) cleanup();
  }

  // One message lets the host let go of everything, so nothing stays stuck on the remote side.
  releaseAll(): void {
    if (this.held.size === 0) return;
    this.held.clear();
    this.send({ t: 'release' });
  }

  private listen(on: EventTarget, type: string, handler: (event: Event) => void, options?: AddEventListenerOptions): void {
    on.addEventListener(type, handler, options);
    this.cleanups.push(() => on.removeEventListener(type, handler, options));
  }

  private locate(clientX: number, clientY: number) {
    const { video, contain } = this.target;
    const picture = pictureRect(video.getBoundingClientRect(), video.videoWidth, video.videoHeight, contain());
    return picture ? toPicturePoint(clientX, clientY, picture) : null;
  }

  private holdsButton(): boolean {
    for (const entry of this.held) if (entry.startsWith('b:')) return true;
    return false;
  }

  private flushMove(): void {
    if (!this.pendingMove) return;
    const { x, y } = this.pendingMove;
    this.pendingMove = null;
    this.send({ t: 'move', x, y });
  }

  private onPointerMove(event: PointerEvent): void {
    if (event.pointerType === 'touch') return;
    const point = this.locate(event.clientX, event.clientY);
    // Outside the picture only a drag follows the pointer.
    if (!point || (!point.inside && !this.holdsButton())) return;
    this.pendingMove = { x: point.x, y: point.y };
    if (!this.moveFrame) {
      this.moveFrame = this.frames.request(() => {
        this.moveFrame = 0;
        this.flushMove();
      });
    }
  }

  private onButton(event: PointerEvent, down: boolean): void {
    if (event.pointerType === 'touch') return;
    const name = buttonName(event.button);
    const point = name ? this.locate(event.clientX, event.clientY) : null;
    if (!name || !point) return;
    const entry = `b:${name}`;
    if (down) {
      if (!point.inside) return;
      this.target.stage.focus({ preventScroll: true });
      try {
        this.target.stage.setPointerCapture?.(event.pointerId);
      } catch {
        // the drag then ends at the stage's edge
      }
      this.held.add(entry);
    } else if (!this.held.delete(entry)) {
      return;
    }
    event.preventDefault();
    this.flushMove();
    this.send({ t: 'button', b: name, down, x: point.x, y: point.y });
  }

  private onWheel(event: WheelEvent): void {
    event.preventDefault();
    this.wheelX += wheelUnits(event.deltaX, event.deltaMode);
    this.wheelY -= wheelUnits(event.deltaY, event.deltaMode);
    if (this.wheelFrame) return;
    this.wheelFrame = this.frames.request(() => {
      this.wheelFrame = 0;
      const dx = Math.round(this.wheelX) + 0;
      const dy = Math.round(this.wheelY) + 0;
      this.wheelX = this.wheelY = 0;
      if (dx !== 0 || dy !== 0) this.send({ t: 'wheel', dx, dy });
    });
  }

  private onKey(event: KeyboardEvent, down: boolean): void {
    if (!event.code || event.isComposing || isBrowserKey(event)) return;
    // Page shortcuts such as Escape must not act while the stage has the keys.
    event.preventDefault();
    event.stopPropagation();
    const entry = `k:${event.code}`;
    if (down) {
      this.held.add(entry);
    } else if (!this.held.delete(entry)) {
      return;
    }
    this.send({ t: 'key', code: event.code, down });
  }
}
