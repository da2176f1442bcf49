// Where the remote picture is on the page and how local input maps onto it.
import type { MouseButtonName } from './viewerMessage';

export const wheelUnitsPerNotch = 120;
const pixelsPerNotch = 100;
const linesPerNotch = 3;
const notchesPerPage = 3;

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

// None before the first picture. In fit mode the picture is centred with bars on two sides; at
// 100 % the element is sized to the picture.
export function pictureRect(element: Rect, videoWidth: number, videoHeight: number, contain: boolean): Rect | null {
  if (videoWidth === 0 || videoHeight === 0 || element.width <= 0 || element.height <= 0) return null;
  if (!contain) return { left: element.left, top: element.top, width: element.width, height: element.height };
  // The limiting side keeps the element's exact size, so its edges map to exactly 0 and 1.
  const byWidth = element.width / videoWidth <= element.height / videoHeight;
  const width = byWidth ? element.width : (videoWidth * element.height) / videoHeight;
  const height = byWidth ? (videoHeight * element.width) / videoWidth : element.height;
  return {
    left: element.left + (element.width - width) / 2,
    top: element.top + (element.height - height) / 2,
    width,
    height,
  };
}

const clamp01 = (value: number) => Math.min(1, Math.max(0, value));

export function toPicturePoint(clientX: number, clientY: number, picture: Rect): { x: number; y: number; inside: boolean } {
  const x = (clientX - picture.left) / picture.width;
  const y = (clientY - picture.top) / picture.height;
  return { x: clamp01(x), y: clamp01(y), inside: x >= 0 && x <= 1 && y >= 0 && y <= 1 };
}

const buttonNames: readonly MouseButtonName[] = ['left', 'middle', 'right', 'back', 'forward'];

export function buttonName(button: number): MouseButtonName | null {
  return buttonNames[button] ?? null;
}

// Adding 0 turns a rounded -0 into 0.
export function wheelUnits(delta: number, deltaMode: number): number {
  const notches = deltaMode === 1 ? delta / linesPerNotch : deltaMode === 2 ? delta * notchesPerPage : delta / pixelsPerNotch;
  return Math.round(notches * wheelUnitsPerNotch) + 0;
}

// F11 alone stays with the browser, so the person can always leave full screen.
export function isBrowserKey(event: Pick<KeyboardEvent, 'code' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>): boolean {
  return event.code === 'F11' && !event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey;
}
