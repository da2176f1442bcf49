import { createStore, type StoreApi } from 'zustand/vanilla';
import { sessionApi } from '../bridge/commands';
import type { HostStats, SessionSnapshot } from '../bridge/types';
import { translate } from '../i18n';
import { displayRemoteId } from '../i18n/format';

// What the store needs of the page's viewer connection.
export interface ViewerSync {
  sync(snapshot: SessionSnapshot | null): void;
}

export interface SessionState {
  snapshot: SessionSnapshot | null;
  hostStats: HostStats | null;
  load: () => Promise<void>;
  apply: (snapshot: SessionSnapshot) => void;
  setHostStats: (stats: HostStats) => void;
  dismiss: () => void;
}

export type SessionStore = StoreApi<SessionState>;

export function isLiveSession(snapshot: SessionSnapshot | null): boolean {
  return snapshot !== null && snapshot.phase !== 'ended';
}

function hostEndText(next: SessionSnapshot): string {
  if (next.end?.kind !== 'remoteEnded') return translate('session.host.ended');
  const who = next.peer.name ?? displayRemoteId(next.peer.remoteId);
  return translate('session.host.endedBy', { who });
}

export function createSessionStore(viewer: ViewerSync, notify: (text: string) => void): SessionStore {
  return createStore<SessionState>()((set, get) => ({
    snapshot: null,
    hostStats: null,
    // A session that has already ended is never shown at start-up.
    load: async () => {
      let current: SessionSnapshot | null;
      try {
        current = await sessionApi.current();
      } catch {
        return;
      }
      const kept = current && current.phase !== 'ended' ? current : null;
      set({ snapshot: kept });
      viewer.sync(kept);
    },
    apply: (next) => {
      const stored = get().snapshot;
      const same = stored !== null && stored.id === next.id;
      if (same && stored.role === 'host' && stored.phase === 'active' && next.phase === 'ended') {
        notify(hostEndText(next));
      }
      set({ snapshot: next, hostStats: same && next.phase !== 'ended' ? get().hostStats : null });
      viewer.sync(next);
    },
    setHostStats: (stats) => {
      if (get().snapshot?.id === stats.sessionId) set({ hostStats: stats });
    },
    dismiss: () => {
      if (get().snapshot?.phase === 'ended') set({ snapshot: null, hostStats: null });
    },
  }));
}
