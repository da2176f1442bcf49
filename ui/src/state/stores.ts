import { createContext, useContext } from 'react';
import { useStore } from 'zustand';
import { toast } from 'sonner';
import { createDeviceStore, type DeviceState, type DeviceStore } from './deviceStore';
import { createSessionStore, type SessionState, type SessionStore, type ViewerSync } from './sessionStore';
import { createSettingsStore, type SettingsState, type SettingsStore } from './settingsStore';
import { createUpdateStore, type UpdateState, type UpdateStore } from './updateStore';

export interface PageStores {
  device: DeviceStore;
  session: SessionStore;
  settings: SettingsStore;
  update: UpdateStore;
}

export function createPageStores(viewer: ViewerSync): PageStores {
  return {
    device: createDeviceStore(),
    session: createSessionStore(viewer, (text) => toast(text)),
    settings: createSettingsStore(),
    update: createUpdateStore(),
  };
}

const StoresContext = createContext<PageStores | null>(null);
export const StoresProvider = StoresContext.Provider;

export function usePageStores(): PageStores {
  const stores = useContext(StoresContext);
  if (!stores) throw new Error('the page stores are not provided');
  return stores;
}

export const useDevice = <T,>(select: (state: DeviceState) => T): T => useStore(usePageStores().device, select);
export const useSession = <T,>(select: (state: SessionState) => T): T => useStore(usePageStores().session, select);
export const useSettings = <T,>(select: (state: SettingsState) => T): T => useStore(usePageStores().settings, select);
export const useUpdate = <T,>(select: (state: UpdateState) => T): T => useStore(usePageStores().update, select);
