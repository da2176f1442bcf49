import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router-dom';
import { toast } from 'sonner';
import { sessionApi } from '../../bridge/commands';
import { errorText } from '../../bridge/error';
import type { SessionSnapshot } from '../../bridge/types';
import { Button } from '../../components/Button';
import { formatRemoteId } from '../../i18n/format';
import { useSession } from '../../state/stores';
import { ConnectProgress } from './ConnectProgress';
import { EndPanel } from './EndPanel';
import { canRetry } from './sessionRules';

export function SessionProgressCard({ snapshot }: { snapshot: SessionSnapshot }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const apply = useSession((state) => state.apply);
  const dismiss = useSession((state) => state.dismiss);
  const [busy, setBusy] = useState(false);
  const ended = snapshot.phase === 'ended';
  const { remoteId, name, address } = snapshot.peer;

  const run = useCallback(async (action: () => Promise<void>) => {
    setBusy(true);
    try {
      await action();
    } catch (failure) {
      toast.error(errorText(failure));
    } finally {
      setBusy(false);
    }
  }, []);

  // The card follows the snapshot: the session engine ends the session and says why.
  const cancel = useCallback(() => run(() => sessionApi.end(snapshot.id)), [run, snapshot.id]);
  const home = useCallback(() => {
    dismiss();
    navigate('/');
  }, [dismiss, navigate]);
  const retry = useCallback(() => {
    const target = remoteId ?? address;
    if (!target) return;
    void run(async () => apply(await sessionApi.connect(target)));
  }, [run, apply, remoteId, address]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || busy) return;
      if (ended) home();
      else void cancel();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [busy, ended, home, cancel]);

  return (
    <div className="flex h-full overflow-y-auto bg-background p-6">
      <section className="m-auto w-full max-w-[440px] rounded-card border bg-surface p-6 shadow-pop">
        <header className="mb-5">
          <p className="text-xs font-medium uppercase tracking-wide text-muted">
            {t(ended ? 'session.viewer.endedEyebrow' : 'session.viewer.eyebrow')}
          </p>
          <h1 data-selectable className="mt-1 select-text font-display text-[22px] font-semibold">
            {remoteId ? formatRemoteId(remoteId) : (address ?? '')}
          </h1>
          {name && <p className="mt-0.5 truncate text-[13.5px] text-muted">{name}</p>}
        </header>
        {ended && snapshot.end ? <EndPanel end={snapshot.end} snapshot={snapshot} /> : <ConnectProgress snapshot={snapshot} />}
        <footer className="mt-6 flex justify-end gap-2">
          {ended ? (
            <>
              <Button variant="secondary" disabled={busy} onClick={home}>
                {t('session.viewer.home')}
              </Button>
              {canRetry(snapshot.end?.kind) && (
                <Button disabled={busy} onClick={retry}>
                  {t('session.viewer.retry')}
                </Button>
              )}
            </>
          ) : (
            <Button variant="secondary" disabled={busy} onClick={() => void cancel()}>
              {t('session.viewer.cancel')}
            </Button>
          )}
        </footer>
      </section>
    </div>
  );
}
