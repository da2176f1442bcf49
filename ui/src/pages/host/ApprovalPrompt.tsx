import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { Eye, Monitor, MousePointer2 } from 'lucide-react';
import { sessionApi } from '../../bridge/commands';
import { errorText } from '../../bridge/error';
import type { SessionSnapshot } from '../../bridge/types';
import { Button } from '../../components/Button';
import { Switch } from '../../components/Switch';
import { Tooltip } from '../../components/Tooltip';
import { joinClasses } from '../../components/classes';
import { useNow } from '../../components/useNow';
import { displayRemoteId } from '../../i18n/format';
import { allowControlOf } from '../../state/settingsStore';
import { useSettings } from '../../state/stores';
import { approvalDeadline, countdown } from './approvalRules';

const tickMs = 250;

export type PromptVariant = 'dialog' | 'window';

export interface PromptParts {
  title: ReactNode;
  description: ReactNode;
}

// The prompt's answer and its switch; the choice lives only for the request it was made for.
function usePromptState(request: SessionSnapshot) {
  const fallback = useSettings((state) => allowControlOf(state.settings));
  const [choice, setChoice] = useState<{ requestId: string; allowed: boolean } | null>(null);
  const [busy, setBusy] = useState(false);
  const allowControl = choice?.requestId === request.id ? choice.allowed : fallback;

  async function answer(accept: boolean) {
    if (busy) return;
    setBusy(true);
    try {
      await sessionApi.respond(request.id, accept, accept && allowControl);
    } catch (failure) {
      toast.error(errorText(failure));
    } finally {
      setBusy(false);
    }
  }

  return {
    busy,
    allowControl,
    setAllowControl: (allowed: boolean) => setChoice({ requestId: request.id, allowed }),
    answer,
  };
}

export interface ApprovalPromptProps {
  request: SessionSnapshot;
  variant: PromptVariant;
  // The dialog variant draws its title and description through the dialog's own parts.
  Title?: (props: { className?: string; children: ReactNode }) => ReactNode;
  Description?: (props: { className?: string; children: ReactNode }) => ReactNode;
}

const Plain = ({ className, children }: { className?: string; children: ReactNode }) => <div className={className}>{children}</div>;

export function ApprovalPrompt({ request, variant, Title = Plain, Description = Plain }: ApprovalPromptProps) {
  const { t, i18n } = useTranslation();
  const now = useNow(tickMs);
  const { busy, allowControl, setAllowControl, answer } = usePromptState(request);
  const decline = useRef<HTMLButtonElement>(null);
  const { seconds, fraction } = countdown(approvalDeadline(request), now);
  const name = request.peer.name ?? t('session.request.unknownName');
  const title = t('session.request.title', { name });

  useEffect(() => {
    if (variant === 'window') document.title = title;
  }, [variant, title, i18n.language]);
  useEffect(() => decline.current?.focus(), [request.id]);

  // Escape declines, unless an answer is already on its way.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      if (!busy) void answer(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const remoteId = displayRemoteId(request.peer.remoteId);
  const who = [remoteId, request.peer.address ?? ''].filter(Boolean).join(' · ');
  const countdownText = t('session.request.countdown', { seconds });
  return (
    <div
      data-testid="approval-prompt"
      className={joinClasses(
        'relative flex flex-col gap-4 overflow-hidden bg-surface',
        variant === 'window' ? 'h-full p-6' : 'rounded-card border border-border p-5 shadow-pop',
      )}
    >
      <div className="flex items-center justify-between gap-3">
        <span className="flex items-center gap-2 text-[12.5px] font-semibold text-accent-text">
          <Monitor className="h-4 w-4" aria-hidden="true" />
          {t('session.request.eyebrow')}
        </span>
        <Tooltip content={countdownText}>
          <span tabIndex={0} data-testid="countdown" className="text-[13px] font-medium tabular-nums text-muted">
            <span aria-hidden="true">{t('session.request.left', { seconds })}</span>
            <span className="sr-only">{countdownText}</span>
          </span>
        </Tooltip>
      </div>
      <Title className="font-display text-[18px] font-semibold leading-snug">{title}</Title>
      {who ? (
        <p data-selectable className="-mt-2 text-[13px] tabular-nums text-muted">
          {who}
        </p>
      ) : null}
      <Description className="flex items-start gap-2 text-[13.5px] text-muted">
        <Eye className="mt-0.5 h-4 w-4 shrink-0" aria-hidden="true" />
        {t('session.request.sees')}
      </Description>
      <label className="flex cursor-pointer items-start gap-3 rounded-card border border-border p-3">
        <MousePointer2 className="mt-0.5 h-4 w-4 shrink-0 text-muted" aria-hidden="true" />
        <span className="flex min-w-0 flex-1 flex-col gap-0.5">
          <span className="text-[13.5px] font-medium">{t('session.request.allowControl')}</span>
          <span aria-live="polite" className="text-[12.5px] text-muted">
            {t(allowControl ? 'session.request.controlOn' : 'session.request.noControl')}
          </span>
        </span>
        <Switch
          checked={allowControl}
          onCheckedChange={setAllowControl}
          disabled={busy}
          aria-label={t('session.request.allowControl')}
        />
      </label>
      <div className={joinClasses('flex justify-end gap-2', variant === 'window' && 'mt-auto')}>
        <Button ref={decline} variant="secondary" disabled={busy} onClick={() => void answer(false)}>
          {t('session.request.decline')}
        </Button>
        <Button disabled={busy} onClick={() => void answer(true)}>
          {t('session.request.accept')}
        </Button>
      </div>
      <div
        data-testid="countdown-bar"
        aria-hidden="true"
        className="absolute bottom-0 left-0 h-[2px] bg-accent transition-[width] duration-300 ease-linear"
        style={{ width: `${fraction * 100}%` }}
      />
    </div>
  );
}
