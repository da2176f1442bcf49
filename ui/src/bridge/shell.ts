// The one module that touches the desktop shell's page-side facility. It is looked up on every
// use, so a test can install its fake before or after this module loads.

export interface ShellChannel {
  readonly id: number;
  onmessage: ((message: string | ArrayBuffer) => void) | null;
}

export interface ShellEvent {
  event: string;
  payload: unknown;
}

export interface ZelvoraShell {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent) => void): Promise<() => void>;
  Channel: { new (): ShellChannel };
  setFullscreen(on: boolean): Promise<void>;
  isFullscreen(): Promise<boolean>;
}

declare global {
  interface Window {
    __ZELVORA_SHELL__?: ZelvoraShell;
  }
}

export const shellMissingMessage = 'The Zelvora shell is not available in this window';

export function shell(): ZelvoraShell {
  const facility = window.__ZELVORA_SHELL__;
  if (!facility) throw new Error(shellMissingMessage);
  return facility;
}
