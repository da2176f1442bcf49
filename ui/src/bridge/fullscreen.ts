import { shell } from './shell';

// The one use of the shell outside the commands: the current window to and from full screen.
// A refusal leaves the window as it is, which is all a caller could do about it.
export function setWindowFullscreen(on: boolean): void {
  try {
    void shell().setFullscreen(on).catch(() => undefined);
  } catch {
    // no shell in this window
  }
}
