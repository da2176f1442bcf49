import { createStore, type StoreApi } from 'zustand/vanilla';
import { deviceApi, serverApi } from '../bridge/commands';
import type { DeviceOverview, NetworkStatus, ServerStatus } from '../bridge/types';

export interface DeviceState {
  overview: DeviceOverview | null;
  server: ServerStatus | null;
  error: string | null;
  load: () => Promise<void>;
  setNetwork: (network: NetworkStatus) => void;
  setServer: (server: ServerStatus) => void;
}

export type DeviceStore = StoreApi<DeviceState>;

export function createDeviceStore(): DeviceStore {
  return createStore<DeviceState>()((set, get) => ({
    overview: null,
    server: null,
    error: null,
    load: async () => {
      try {
        const [overview, server] = await Promise.all([deviceApi.overview(), serverApi.status()]);
        set({ overview, server, error: null });
      } catch (failure) {
        set({ error: (failure as Error).message });
      }
    },
    // A status that arrives before the first overview is dropped: that load brings its own.
    setNetwork: (network) => {
      const { overview } = get();
      if (overview) set({ overview: { ...overview, network } });
    },
    setServer: (server) => set({ server }),
  }));
}
