import { useCallback, type ReactElement, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowDownLeft, ArrowUpRight } from 'lucide-react';
import type { HistoryEntry } from '../bridge/types';
import { dayLabel, displayRemoteId, formatDate, formatDuration, formatTime } from '../i18n/format';
import { Button } from './Button';
import { joinClasses } from './classes';
import { panelBreakpoints, usePanelWidth } from './panelWidth';
import { OutcomeBadge } from './StatusBadge';

// Only sessions that ran have a length worth showing.
export function entryDuration(entry: HistoryEntry): number | null {
  return entry.outcome === 'completed' || entry.outcome === 'interrupted' ? entry.endedAtMs - entry.startedAtMs : null;
}

export function useEntryTimeFormat(): (atMs: number, withDay?: boolean) => string {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  return useCallback(
    (atMs: number, withDay = true) => {
      const time = formatTime(atMs, language);
      if (!withDay) return time;
      const label = dayLabel(atMs);
      const day = label ? t(`time.${label}`) : formatDate(atMs, language, true);
      return `${day}, ${time}`;
    },
    [t, language],
  );
}

const narrowGrid = 'grid-cols-[20px_minmax(0,1fr)_auto_32px]';
const wideGrid = 'grid-cols-[20px_minmax(0,1.6fr)_minmax(0,1fr)_minmax(0,0.7fr)_minmax(0,0.9fr)_32px]';

function useWide(): boolean {
  return usePanelWidth() >= panelBreakpoints.narrow;
}

export function HistoryColumnHeader({ whenLabel }: { whenLabel: string }) {
  const { t } = useTranslation();
  if (!useWide()) return null;
  return (
    <div aria-hidden="true" className={joinClasses('grid items-center gap-3 px-3 pb-1.5 text-[12px] text-subtle', wideGrid)}>
      <span />
      <span>{t('history.col.device')}</span>
      <span>{whenLabel}</span>
      <span>{t('history.col.duration')}</span>
      <span>{t('history.col.result')}</span>
      <span />
    </div>
  );
}

export function HistoryRow({ entry, withDay = true, action }: { entry: HistoryEntry; withDay?: boolean; action?: ReactNode }) {
  const { t } = useTranslation();
  const wide = useWide();
  const timeOf = useEntryTimeFormat();
  const duration = entryDuration(entry);
  const started = timeOf(entry.startedAtMs, withDay);
  const directionText = t(`history.direction.${entry.direction}`);
  const DirectionIcon = entry.direction === 'outgoing' ? ArrowUpRight : ArrowDownLeft;
  return (
    <li
      data-testid="history-row"
      className={joinClasses(
        'group grid min-h-12 items-center gap-3 rounded-control px-3 py-1.5 hover:bg-surface-2',
        wide ? wideGrid : narrowGrid,
      )}
    >
      <DirectionIcon role="img" aria-label={directionText} className="h-4 w-4 text-muted">
        <title>{directionText}</title>
      </DirectionIcon>
      <div className="min-w-0">
        <div className="truncate font-medium">{entry.remoteName ?? t('history.unknownName')}</div>
        <div className="truncate text-[12.5px] text-muted">
          <span data-selectable>{displayRemoteId(entry.remoteId)}</span>
          {wide ? null : (
            <>
              {' · '}
              {started}
              {duration !== null ? ` · ${formatDuration(duration)}` : null}
            </>
          )}
        </div>
      </div>
      {wide ? (
        <>
          <span className="truncate text-[13px] tabular-nums text-muted">{started}</span>
          <span className="text-[13px] tabular-nums text-muted">{duration !== null ? formatDuration(duration) : '—'}</span>
        </>
      ) : null}
      <span>
        <OutcomeBadge outcome={entry.outcome} title={entry.error ?? undefined} />
      </span>
      <span className="flex justify-end">{action}</span>
    </li>
  );
}

// The one button of a row: shown while the row is hovered or while it has the keyboard focus.
export function RowAction({ label, icon, onClick }: { label: string; icon: ReactElement; onClick: () => void }) {
  return (
    <Button
      variant="ghost"
      size="icon-sm"
      aria-label={label}
      title={label}
      onClick={onClick}
      className="opacity-0 focus-visible:opacity-100 group-hover:opacity-100"
    >
      {icon}
    </Button>
  );
}
