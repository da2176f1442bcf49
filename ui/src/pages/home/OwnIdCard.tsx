import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { AlertTriangle, Check, Copy } from 'lucide-react';
import { serverApi } from '../../bridge/commands';
import { errorText } from '../../bridge/error';
import type { DeviceOverview } from '../../bridge/types';
import { connectivityStatus } from '../../app/connectivity';
import { Button } from '../../components/Button';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { StatusDot } from '../../components/StatusDot';
import { Tooltip } from '../../components/Tooltip';
import { joinClasses } from '../../components/classes';
import { formatRemoteId } from '../../i18n/format';

const copiedForMs = 1600;

export function useCopyRemoteId(remoteId: string | undefined): { copy: () => Promise<void>; copied: boolean } {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);

  async function copy() {
    if (!remoteId) return;
    try {
      await navigator.clipboard.writeText(remoteId.replace(/\D/g, ''));
    } catch {
      toast.error(t('device.copyFailed'));
      return;
    }
    window.clearTimeout(timer.current);
    setCopied(true);
    timer.current = window.setTimeout(() => setCopied(false), copiedForMs);
  }
  return { copy, copied };
}

export function DuplicateIdWarning({ at }: { at: string[] }) {
  const { t } = useTranslation();
  async function requestNewId() {
    try {
      await serverApi.requestNewId();
      toast.success(t('home.duplicate.requested'));
    } catch (failure) {
      toast.error(errorText(failure));
    }
  }
  return (
    <div role="alert" className="flex flex-col gap-2 rounded-card border border-warning/40 bg-warning-soft p-3.5 text-[13px]">
      <p className="flex items-center gap-2 font-semibold text-warning">
        <AlertTriangle className="h-4 w-4 shrink-0" aria-hidden="true" />
        {t('home.duplicate.title')}
      </p>
      <p>{t('home.duplicate.body', { at: at.join(', ') })}</p>
      <div>
        <ConfirmDialog
          trigger={
            <Button variant="secondary" size="sm">
              {t('home.duplicate.newId')}
            </Button>
          }
          title={t('home.duplicate.confirmTitle')}
          description={t('home.duplicate.confirmBody')}
          confirmLabel={t('home.duplicate.newId')}
          cancelLabel={t('history.cancel')}
          onConfirm={() => void requestNewId()}
        />
      </div>
    </div>
  );
}

export function OwnIdCard({ overview }: { overview: DeviceOverview }) {
  const { t } = useTranslation();
  const status = connectivityStatus();
  const { copy, copied } = useCopyRemoteId(overview.remoteId);
  const formatted = formatRemoteId(overview.remoteId);
  return (
    <section className="flex flex-col gap-3">
      <h2 className="font-display text-[16px] font-semibold">{t('home.yourDevice')}</h2>
      <div className="flex flex-wrap items-center gap-4">
        <span
          data-selectable
          data-testid="own-id"
          aria-label={`${t('home.yourId')}: ${formatted}`}
          className="flex gap-[0.3em] whitespace-nowrap text-[34px] font-semibold leading-none tabular-nums"
        >
          {formatted.split(' ').map((group, index) => (
            <span key={index}>{group}</span>
          ))}
        </span>
        <Button variant="secondary" size="sm" onClick={() => void copy()} aria-live="polite">
          {copied ? (
            <>
              <Check className="h-4 w-4 text-signal" aria-hidden="true" />
              {t('home.copied')}
            </>
          ) : (
            <>
              <Copy className="h-4 w-4" aria-hidden="true" />
              {t('home.copyId')}
            </>
          )}
        </Button>
      </div>
      {status ? (
        <Tooltip content={status.hint}>
          <p
            tabIndex={0}
            data-testid="home-status"
            data-tone={status.tone}
            className={joinClasses(
              'flex w-fit items-center gap-2 text-[13.5px] font-medium',
              status.tone === 'danger' && 'text-danger',
            )}
          >
            <StatusDot tone={status.tone} />
            {status.status}
          </p>
        </Tooltip>
      ) : null}
      <p className="max-w-[52ch] text-[13px] text-muted">
        {t(overview.remoteIdSource === 'server' ? 'home.idHelp' : 'home.idHelpLocal')}
      </p>
      {overview.lan.duplicateIdAt.length > 0 ? <DuplicateIdWarning at={overview.lan.duplicateIdAt} /> : null}
    </section>
  );
}
