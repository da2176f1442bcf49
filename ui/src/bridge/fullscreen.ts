import { shell } from './shell';

// The only use of the shell beside commands and events. A refusal changes nothing.
export async function setWindowFullscreen(on: boolean): Promise<void> {
  try {
    await shell().setFullscreen(on);
  } catch {
    // the window stays as it is
  }
}
