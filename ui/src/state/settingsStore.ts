import { createStore, type StoreApi } from 'zustand/vanilla';
import { settingsApi } from '../bridge/commands';
import type { Settings } from '../bridge/types';

export interface SettingsState {
  settings: Settings | null;
  error: string | null;
  load: () => Promise<void>;
  update: (changes: Partial<Settings>) => Promise<Settings>;
}

export type SettingsStore = StoreApi<SettingsState>;

export const settingsNotLoadedMessage = 'Settings are not loaded yet';

export function createSettingsStore(): SettingsStore {
  let saves: Promise<unknown> = Promise.resolve();
  return createStore<SettingsState>()((set, get) => ({
    settings: null,
    error: null,
    load: async () => {
      try {
        set({ settings: await settingsApi.get(), error: null });
      } catch (failure) {
        set({ error: (failure as Error).message });
      }
    },
    // The native side always receives the whole record and answers with what it stored. Saves
    // go one after another, each built on the previous reply, so a quick second change cannot
    // send the first control's old value back.
    update: (changes) => {
      const save = saves.then(async () => {
        const current = get().settings;
        if (!current) throw new Error(settingsNotLoadedMessage);
        const stored = await settingsApi.update({ ...current, ...changes });
        set({ settings: stored });
        return stored;
      });
      saves = save.catch(() => undefined);
      return save;
    },
  }));
}

export function allowIncomingOf(settings: Settings | null): boolean {
  return settings?.allowIncoming ?? true;
}

export function allowControlOf(settings: Settings | null): boolean {
  return settings?.allowControl ?? true;
}
