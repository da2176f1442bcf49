import { useCallback, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { sessionApi } from '../../bridge/commands';
import { errorText } from '../../bridge/error';
import { isLiveSession } from '../../state/sessionStore';
import { usePageStores, useSession } from '../../state/stores';

export interface Dial {
  // Resolves to the failure's text, or to none when it dialled or did nothing.
  dial: (target: string) => Promise<string | null>;
  starting: boolean;
  busy: boolean;
}

export function useDial(): Dial {
  const stores = usePageStores();
  const navigate = useNavigate();
  const busy = useSession((state) => isLiveSession(state.snapshot));
  const [starting, setStarting] = useState(false);
  // A second press within the same render must not start a second dial.
  const inFlight = useRef(false);

  const dial = useCallback(
    async (target: string) => {
      if (busy || inFlight.current) return null;
      inFlight.current = true;
      setStarting(true);
      try {
        const snapshot = await sessionApi.connect(target);
        stores.session.getState().apply(snapshot);
        navigate('/session');
        return null;
      } catch (failure) {
        return errorText(failure);
      } finally {
        inFlight.current = false;
        setStarting(false);
      }
    },
    [busy, navigate, stores],
  );

  return { dial, starting, busy };
}
