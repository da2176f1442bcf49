import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { Eye, MousePointer2 } from 'lucide-react';
import { sessionApi } from '../../bridge/commands';
import { errorText } from '../../bridge/error';
import type { HostStats, SessionSnapshot } from '../../bridge/types';
import { Button } from '../../components/Button';
import { Tooltip } from '../../components/Tooltip';
import { panelBreakpoints } from '../../components/panelWidth';
import { useNow } from '../../components/useNow';
import { displayRemoteId, formatBitrate, formatClock } from '../../i18n/format';
import { useSession } from '../../state/stores';
import { useVersionMismatch } from '../session/useVersionMismatch';
import { hostedSession } from './approvalRules';

const wideWindow = 64 * 16;

export function hostFigures(stats: HostStats): string {
  const parts = [`${Math.round(stats.fps)} fps`, formatBitrate(stats.bitrateKbps)];
  if (stats.rttMs !== null) parts.push(`${Math.round(stats.rttMs)} ms`);
  return parts.join(' · ');
}

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const follow = () => setWidth(window.innerWidth);
    window.addEventListener('resize', follow);
    return () => window.removeEventListener('resize', follow);
  }, []);
  return width;
}

function Bar({ session, stats }: { session: SessionSnapshot; stats: HostStats | null }) {
  const { t } = useTranslation();
  const now = useNow(1000);
  const width = useWindowWidth();
  const [ending, setEnding] = useState(false);
  const [changing, setChanging] = useState(false);
  const active = session.phase === 'active';
  const remoteId = displayRemoteId(session.peer.remoteId);
  const who = session.peer.name ?? remoteId;
  const ControlIcon = session.controlAllowed ? MousePointer2 : Eye;
  // The viewer's version arrives with its hello, so the warning waits for an active session.
  useVersionMismatch(active ? session.id : null, session.connectedAtMs, session.peerAppVersion);
  const controlHint = t(session.controlAllowed ? 'session.host.controlOnHint' : 'session.host.controlOffHint');

  async function toggleControl() {
    setChanging(true);
    try {
      await sessionApi.setControl(session.id, !session.controlAllowed);
    } catch (failure) {
      toast.error(errorText(failure));
    } finally {
      setChanging(false);
    }
  }

  async function end() {
    setEnding(true);
    try {
      await sessionApi.end(session.id);
    } catch (failure) {
      toast.error(errorText(failure));
      setEnding(false);
    }
  }

  return (
    <div
      role="status"
      data-testid="host-bar"
      className="flex h-10 shrink-0 items-center gap-3 bg-onair px-4 text-[13px] text-onair-foreground"
    >
      <span aria-hidden="true" className="h-2 w-2 shrink-0 rounded-full bg-live shadow-[0_0_0_3px_rgb(var(--live)/0.3)]" />
      <ControlIcon role="img" aria-label={controlHint} className="h-4 w-4 shrink-0" />
      <span className="min-w-0 flex-1 truncate">
        <span className="font-medium">
          {t(active ? 'session.host.sharing' : 'session.host.connecting', { who })}
        </span>
        {session.peer.name && remoteId ? <span className="ml-2 opacity-60">{remoteId}</span> : null}
      </span>
      {session.verificationCode && width >= panelBreakpoints.medium ? (
        <Tooltip content={t('session.verify.hint')} side="bottom">
          <span tabIndex={0} className="flex shrink-0 items-center gap-1.5">
            <span className="opacity-70">{t('session.verify.label')}</span>
            <span data-testid="verification-code" className="font-bold tracking-wider text-white">
              {session.verificationCode}
            </span>
          </span>
        </Tooltip>
      ) : null}
      {active && stats && width >= wideWindow ? (
        <span data-testid="host-figures" title={stats.path ?? undefined} className="shrink-0 tabular-nums opacity-80">
          {hostFigures(stats)}
        </span>
      ) : null}
      {active && session.connectedAtMs !== null ? (
        <Tooltip content={t('session.host.duration')} side="bottom">
          <span tabIndex={0} data-testid="host-clock" className="shrink-0 tabular-nums">
            {formatClock(now - session.connectedAtMs)}
          </span>
        </Tooltip>
      ) : null}
      <Tooltip content={controlHint} side="bottom">
        <Button
          size="sm"
          variant="ghost"
          className="h-7 text-onair-foreground hover:bg-white/10 hover:text-white"
          disabled={changing || ending}
          onClick={() => void toggleControl()}
        >
          {t(session.controlAllowed ? 'session.host.denyControl' : 'session.host.allowControl')}
        </Button>
      </Tooltip>
      <Button size="sm" variant="danger" className="h-7" disabled={ending} onClick={() => void end()}>
        {t('session.host.end')}
      </Button>
    </div>
  );
}

export function HostSessionBar() {
  const session = useSession((state) => hostedSession(state.snapshot));
  const stats = useSession((state) => state.hostStats);
  if (!session) return null;
  // Keyed by the session, so every hosted session starts with its ending and control flags clear.
  return <Bar key={session.id} session={session} stats={stats} />;
}
