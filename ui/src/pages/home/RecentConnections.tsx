import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router-dom';
import { Clock, RotateCw } from 'lucide-react';
import { historyApi } from '../../bridge/commands';
import type { HistoryEntry } from '../../bridge/types';
import { Button } from '../../components/Button';
import { EmptyState, Skeleton } from '../../components/EmptyState';
import { HistoryColumnHeader, HistoryRow, RowAction } from '../../components/HistoryRow';
import { formatRemoteId } from '../../i18n/format';

const recentCount = 5;

export function RecentConnections({ onRedial, disabled }: { onRedial: (remoteId: string) => void; disabled: boolean }) {
  const { t } = useTranslation();
  const [entries, setEntries] = useState<HistoryEntry[] | null>(null);

  useEffect(() => {
    let live = true;
    historyApi.list().then(
      (list) => live && setEntries(list.slice(0, recentCount)),
      () => live && setEntries([]), // a history that cannot be read shows as empty
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <section className="flex flex-col gap-3">
      <div className="flex items-baseline justify-between">
        <h2 className="font-display text-[16px] font-semibold">{t('home.recent')}</h2>
        {entries && entries.length > 0 ? (
          <Button asChild variant="link" size="sm">
            <Link to="/history">{t('home.allHistory')}</Link>
          </Button>
        ) : null}
      </div>
      {entries === null ? (
        <div className="flex flex-col gap-2">
          <Skeleton className="h-11" />
          <Skeleton className="h-11" />
        </div>
      ) : entries.length === 0 ? (
        <EmptyState
          icon={Clock}
          title={t('home.recentEmptyTitle')}
          hint={t('home.recentEmpty')}
          framed
          className="py-8"
        />
      ) : (
        <div>
          <HistoryColumnHeader whenLabel={t('history.col.when')} />
          <ul className="flex flex-col">
            {entries.map((entry) => {
              const label = t('home.redial', { id: formatRemoteId(entry.remoteId) });
              return (
                <HistoryRow
                  key={entry.id}
                  entry={entry}
                  action={disabled ? null : <RowAction label={label} icon={<RotateCw aria-hidden="true" />} onClick={() => onRedial(entry.remoteId)} />}
                />
              );
            })}
          </ul>
        </div>
      )}
    </section>
  );
}
