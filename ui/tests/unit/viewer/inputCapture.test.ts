import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { buttonName, isBrowserKey, pictureRect, toPicturePoint, wheelUnits } from '../../../src/viewer/inputRules';
import { RemoteInputCapture } from '../../../src/viewer/remoteInputCapture';
import type { ViewerMessage } from '../../../src/viewer/viewerMessage';

describe('where the picture is', () => {
  const element = { left: 0, top: 0, width: 1000, height: 1000 };

  test('fit mode centres 1920 × 1080 in 1000 × 1000 with bars above and below', () => {
    const picture = pictureRect(element, 1920, 1080, true)!;
    expect(picture).toEqual({ left: 0, top: 218.75, width: 1000, height: 562.5 });
    expect(toPicturePoint(500, 218.75, picture)).toEqual({ x: 0.5, y: 0, inside: true });
    expect(toPicturePoint(500, 100, picture).inside).toBe(false);
    expect(toPicturePoint(-20, 900, picture)).toEqual({ x: 0, y: 1, inside: false });
  });

  test('100 % is the element itself; no picture before the first frame', () => {
    expect(pictureRect({ left: 5, top: 6, width: 960, height: 540 }, 1920, 1080, false)).toEqual({ left: 5, top: 6, width: 960, height: 540 });
    expect(pictureRect(element, 0, 0, true)).toBeNull();
    expect(pictureRect({ ...element, width: 0 }, 1920, 1080, true)).toBeNull();
  });

  test.each([
    [0, 'left'],
    [1, 'middle'],
    [2, 'right'],
    [3, 'back'],
    [4, 'forward'],
    [5, null],
  ])('button %i is %s', (button, name) => {
    expect(buttonName(button)).toBe(name);
  });

  test.each([
    [100, 0, 120],
    [3, 1, 120],
    [1, 2, 360],
    [-50, 0, -60],
    [0, 0, 0],
  ])('a delta of %d in mode %d is %d units', (delta, mode, units) => {
    expect(wheelUnits(delta, mode)).toBe(units);
  });

  test('only a bare F11 stays with the browser', () => {
    const key = { code: 'F11', ctrlKey: false, altKey: false, shiftKey: false, metaKey: false };
    expect(isBrowserKey(key)).toBe(true);
    expect(isBrowserKey({ ...key, shiftKey: true })).toBe(false);
    expect(isBrowserKey({ ...key, code: 'F10' })).toBe(false);
  });
});

describe('the capture', () => {
  let stage: HTMLDivElement;
  let video: HTMLVideoElement;
  let sent: ViewerMessage[];
  let frames: Array<() => void>;
  let capture: RemoteInputCapture;

  beforeEach(() => {
    stage = document.createElement('div');
    stage.tabIndex = 0;
    video = document.createElement('video');
    stage.append(video);
    document.body.append(stage);
    Object.defineProperty(video, 'videoWidth', { value: 1920 });
    Object.defineProperty(video, 'videoHeight', { value: 1080 });
    video.getBoundingClientRect = () => ({ left: 0, top: 0, width: 1000, height: 1000 }) as DOMRect;
    sent = [];
    frames = [];
    capture = new RemoteInputCapture({ stage, video, contain: () => true }, (message) => sent.push(message), {
      request: (callback) => frames.push(callback),
      cancel: () => undefined,
    });
  });

  afterEach(() => {
    capture.dispose();
    stage.remove();
  });

  const runFrames = () => frames.splice(0).forEach((callback) => callback());
  // jsdom has no PointerEvent; the capture reads only what a mouse event carries.
  const pointer = (type: string, x: number, y: number, button = 0) =>
    stage.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, button, bubbles: true, cancelable: true }));
  const key = (type: 'keydown' | 'keyup', code: string, init: KeyboardEventInit = {}) =>
    stage.dispatchEvent(new KeyboardEvent(type, { code, bubbles: true, cancelable: true, ...init }));

  test('a click on the picture sends its position; one on the bars or a lone release sends nothing', () => {
    pointer('pointerdown', 500, 100);
    pointer('pointerup', 500, 100);
    expect(sent).toEqual([]);
    pointer('pointerdown', 500, 218.75);
    pointer('pointerup', 500, 218.75);
    expect(sent).toEqual([
      { t: 'button', b: 'left', down: true, x: 0.5, y: 0 },
      { t: 'button', b: 'left', down: false, x: 0.5, y: 0 },
    ]);
  });

  test('moves go out once per frame with the latest position, and a drag follows outside the picture', () => {
    pointer('pointermove', 100, 300);
    pointer('pointermove', 200, 300);
    pointer('pointermove', 500, 50);
    runFrames();
    expect(sent).toEqual([{ t: 'move', x: 0.2, y: (300 - 218.75) / 562.5 }]);
    pointer('pointerdown', 500, 500);
    pointer('pointermove', 1500, 50);
    pointer('pointerup', 1500, 50);
    expect(sent.slice(2)).toEqual([
      { t: 'move', x: 1, y: 0 },
      { t: 'button', b: 'left', down: false, x: 1, y: 0 },
    ]);
  });

  test('wheel turns within one frame become one message with their sum', () => {
    for (const deltaY of [100, 100, -50]) stage.dispatchEvent(new WheelEvent('wheel', { deltaY, deltaMode: 0, cancelable: true }));
    expect(sent).toEqual([]);
    runFrames();
    expect(sent).toEqual([{ t: 'wheel', dx: 0, dy: -180 }]);
  });

  test('F11 alone stays with the browser; Shift+F11 goes to the remote side', () => {
    key('keydown', 'F11');
    key('keyup', 'F11');
    key('keydown', 'ShiftLeft', { shiftKey: true });
    key('keydown', 'F11', { shiftKey: true });
    key('keyup', 'F11', { shiftKey: true });
    key('keyup', 'ShiftLeft');
    expect(sent).toEqual([
      { t: 'key', code: 'ShiftLeft', down: true },
      { t: 'key', code: 'F11', down: true },
      { t: 'key', code: 'F11', down: false },
      { t: 'key', code: 'ShiftLeft', down: false },
    ]);
  });

  test('captured keys do not reach the page; repeats send further presses', () => {
    let reachedPage = false;
    const onPage = () => (reachedPage = true);
    document.addEventListener('keydown', onPage);
    key('keydown', 'Escape');
    key('keydown', 'Escape', { repeat: true });
    key('keyup', 'Escape');
    document.removeEventListener('keydown', onPage);
    expect(reachedPage).toBe(false);
    expect(sent.map((m) => m.t === 'key' && m.down)).toEqual([true, true, false]);
  });

  test('leaving the window with a key held releases everything once; its later release is ignored', () => {
    key('keydown', 'KeyA');
    window.dispatchEvent(new FocusEvent('blur'));
    window.dispatchEvent(new FocusEvent('blur'));
    key('keyup', 'KeyA');
    expect(sent).toEqual([{ t: 'key', code: 'KeyA', down: true }, { t: 'release' }]);
  });

  test('after dispose nothing is listened to', () => {
    key('keydown', 'KeyB');
    capture.dispose();
    key('keyup', 'KeyB');
    expect(sent).toEqual([{ t: 'key', code: 'KeyB', down: true }, { t: 'release' }]);
  });
});
