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
    // The native side always receives the whole record and answers with what it stored.
    update: async (changes) => {
      const current = get().settings;
      if (!current) throw new Error(settingsNotLoadedMessage);
      const stored = await settingsApi.update({ ...current, ...changes });
      set({ settings: stored });
      return stored;
    },
  }));
}

export function allowIncomingOf(settings: Settings | null): boolean {
  return settings?.allowIncoming ?? true;
}

export function allowControlOf(settings: Settings | null): boolean {
  return settings?.allowControl ?? true;
}
