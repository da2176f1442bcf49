import { CircleX, Unplug } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { SessionEndReason, SessionSnapshot } from '../../bridge/types';
import { joinClasses } from '../../components/classes';
import { formatDuration } from '../../i18n/format';
import { calmEndKinds } from './sessionRules';

export function EndPanel({ end, snapshot }: { end: SessionEndReason; snapshot: SessionSnapshot }) {
  const { t } = useTranslation();
  const calm = calmEndKinds.includes(end.kind);
  const Icon = calm ? Unplug : CircleX;
  const text = end.kind === 'error' ? (end.message ?? '') : t(`session.end.${end.kind}.hint`);
  return (
    <div role={calm ? 'status' : 'alert'} className="flex gap-3">
      <span
        className={joinClasses(
          'flex h-9 w-9 shrink-0 items-center justify-center rounded-full',
          calm ? 'bg-surface-3 text-muted' : 'bg-danger-soft text-danger',
        )}
      >
        <Icon className="h-[18px] w-[18px]" />
      </span>
      <div className="min-w-0">
        <p className="font-semibold">{t(`session.end.${end.kind}.title`)}</p>
        <p data-selectable={end.kind === 'error' ? true : undefined} className="mt-1 break-words text-[13px] text-muted">
          {text}
        </p>
        {snapshot.connectedAtMs !== null && (
          <p className="mt-1 text-[13px] text-muted">
            {t('session.viewer.lasted', { duration: formatDuration(Date.now() - snapshot.connectedAtMs) })}
          </p>
        )}
      </div>
    </div>
  );
}
