import { createStore, type StoreApi } from 'zustand/vanilla';
import { updateApi } from '../bridge/commands';
import type { UpdateStatus } from '../bridge/types';

export interface UpdateState {
  status: UpdateStatus | null;
  load: () => Promise<void>;
  set: (status: UpdateStatus) => void;
}

export type UpdateStore = StoreApi<UpdateState>;

export function createUpdateStore(): UpdateStore {
  return createStore<UpdateState>()((set) => ({
    status: null,
    // A failed check result is not worth a message: the next update://status fills the store.
    load: async () => {
      try {
        set({ status: await updateApi.status() });
      } catch {
        // keep what we have
      }
    },
    set: (status) => set({ status }),
  }));
}
