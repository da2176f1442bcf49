import { useCallback, useEffect, useRef, useState } from 'react';
import { deviceApi, serverApi, sessionApi, updateApi, type Unsubscribe } from '../bridge/commands';
import { usePageStores, type PageStores } from '../state/stores';

export type BootstrapPhase = 'loading' | 'ready' | 'error';

export interface Bootstrap {
  phase: BootstrapPhase;
  error: string | null;
  retry: () => void;
}

// A LAN status that changes while the first loads run arrives with no event; one late reload
// picks it up.
const delayedReloadMs = 2500;

async function loadAll(stores: PageStores): Promise<string | null> {
  await Promise.all([
    stores.device.getState().load(),
    stores.settings.getState().load(),
    stores.session.getState().load(),
    stores.update.getState().load(),
  ]);
  return stores.device.getState().error ?? stores.settings.getState().error;
}

function subscribeAll(stores: PageStores): Array<Promise<Unsubscribe>> {
  const device = () => stores.device.getState();
  const session = () => stores.session.getState();
  return [
    deviceApi.onNetworkStatus((status) => device().setNetwork(status)),
    deviceApi.onChanged(() => void device().load()),
    serverApi.onStatus((status) => device().setServer(status)),
    sessionApi.onChanged((snapshot) => session().apply(snapshot)),
    sessionApi.onHostStats((stats) => session().setHostStats(stats)),
    updateApi.onStatus((status) => stores.update.getState().set(status)),
  ];
}

export function useBootstrap(): Bootstrap {
  const stores = usePageStores();
  const [phase, setPhase] = useState<BootstrapPhase>('loading');
  const [error, setError] = useState<string | null>(null);
  const disposed = useRef(false);

  const run = useCallback(() => {
    setPhase('loading');
    setError(null);
    void loadAll(stores).then((failure) => {
      if (disposed.current) return;
      setError(failure);
      setPhase(failure ? 'error' : 'ready');
    });
  }, [stores]);

  useEffect(() => {
    disposed.current = false;
    run();
    const unsubscribes: Unsubscribe[] = [];
    for (const subscription of subscribeAll(stores)) {
      subscription.then(
        (unsubscribe) => (disposed.current ? unsubscribe() : unsubscribes.push(unsubscribe)),
        () => undefined, // the page goes on without that event
      );
    }
    const reload = window.setTimeout(() => void stores.device.getState().load(), delayedReloadMs);
    return () => {
      disposed.current = true;
      window.clearTimeout(reload);
      unsubscribes.forEach((unsubscribe) => unsubscribe());
    };
  }, [stores, run]);

  return { phase, error, retry: run };
}
