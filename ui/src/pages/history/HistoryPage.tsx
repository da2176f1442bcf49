import { useCallback, useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { History, Search, SearchX, Trash2, X } from 'lucide-react';
import { historyApi } from '../../bridge/commands';
import { errorText } from '../../bridge/error';
import type { HistoryEntry } from '../../bridge/types';
import { Button } from '../../components/Button';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { EmptyState, LoadErrorRow, Skeleton } from '../../components/EmptyState';
import { HistoryColumnHeader, HistoryRow, RowAction } from '../../components/HistoryRow';
import { PageContainer, PageHeader } from '../../components/Page';
import { SegmentedControl } from '../../components/SegmentedControl';
import { Select } from '../../components/Select';
import { panelBreakpoints, usePanelWidth } from '../../components/panelWidth';
import { dayLabel, formatDate } from '../../i18n/format';
import {
  filterHistory,
  filteringActive,
  groupByDay,
  historyOutcomeOrder,
  noFilters,
  type DirectionFilter,
  type HistoryFilters,
  type ResultFilter,
} from './historyRules';

function FilterBar({ filters, onChange, shown, total }: {
  filters: HistoryFilters;
  onChange: (filters: HistoryFilters) => void;
  shown: number;
  total: number;
}) {
  const { t } = useTranslation();
  const medium = usePanelWidth() >= panelBreakpoints.medium;
  return (
    <div className="mb-5 flex flex-wrap items-center gap-3">
      <div className={medium ? 'relative min-w-[220px] max-w-[320px] flex-1' : 'relative min-w-[220px] flex-1'}>
        <Search className="pointer-events-none absolute left-2.5 top-1/2 h-4 w-4 -translate-y-1/2 text-subtle" aria-hidden="true" />
        <input
          type="search"
          value={filters.search}
          onChange={(event) => onChange({ ...filters, search: event.target.value })}
          placeholder={t('history.search')}
          aria-label={t('history.search')}
          className="no-search-cancel h-9 w-full rounded-control border border-border bg-surface pl-8 pr-8 text-[13.5px] placeholder:text-subtle focus:border-accent focus:outline-none"
        />
        {filters.search ? (
          <button
            type="button"
            aria-label={t('history.clearSearch')}
            onClick={() => onChange({ ...filters, search: '' })}
            className="absolute right-2 top-1/2 -translate-y-1/2 rounded p-0.5 text-subtle hover:text-foreground"
          >
            <X className="h-3.5 w-3.5" aria-hidden="true" />
          </button>
        ) : null}
      </div>
      <SegmentedControl<DirectionFilter>
        label={t('history.filter.direction')}
        value={filters.direction}
        onChange={(direction) => onChange({ ...filters, direction })}
        options={[
          { value: 'all', label: t('history.filter.all') },
          { value: 'outgoing', label: t('history.direction.outgoing') },
          { value: 'incoming', label: t('history.direction.incoming') },
        ]}
      />
      <Select<ResultFilter>
        label={t('history.filter.result')}
        value={filters.result}
        onChange={(result) => onChange({ ...filters, result })}
        className="min-w-[160px]"
        options={[
          { value: 'all', label: t('history.filter.anyResult') },
          ...historyOutcomeOrder.map((outcome) => ({ value: outcome, label: t(`history.outcome.${outcome}`) })),
        ]}
      />
      {filteringActive(filters) ? (
        <span aria-live="polite" data-testid="history-shown" className="ml-auto text-[13px] tabular-nums text-muted">
          {t('history.shown', { count: shown, total })}
        </span>
      ) : null}
    </div>
  );
}

export function HistoryPage() {
  const { t, i18n } = useTranslation();
  const [entries, setEntries] = useState<HistoryEntry[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [filters, setFilters] = useState<HistoryFilters>(noFilters);

  const load = useCallback(() => {
    historyApi.list().then(
      (list) => {
        setEntries(list);
        setLoadError(null);
      },
      (failure) => setLoadError(errorText(failure)),
    );
  }, []);
  useEffect(load, [load]);

  const filtered = useMemo(() => filterHistory(entries ?? [], filters), [entries, filters]);
  const groups = useMemo(() => groupByDay(filtered), [filtered]);
  const total = entries?.length ?? 0;

  async function remove(id: string) {
    try {
      await historyApi.remove(id);
      setEntries((list) => list?.filter((entry) => entry.id !== id) ?? list);
      toast.success(t('history.deleted'));
    } catch (failure) {
      toast.error(errorText(failure));
    }
  }

  async function clear() {
    try {
      await historyApi.clear();
      setEntries([]);
      toast.success(t('history.cleared'));
    } catch (failure) {
      toast.error(errorText(failure));
    }
  }

  function heading(atMs: number): string {
    const label = dayLabel(atMs);
    return label ? t(`time.${label}`) : formatDate(atMs, i18n.language);
  }

  const clearAction =
    total > 0 ? (
      <ConfirmDialog
        trigger={
          <Button variant="ghost" size="sm">
            <Trash2 className="h-4 w-4" aria-hidden="true" />
            {t('history.clear')}
          </Button>
        }
        title={t('history.clearTitle')}
        description={t('history.clearBody', { count: total })}
        confirmLabel={t('history.clearConfirm')}
        cancelLabel={t('history.cancel')}
        onConfirm={() => void clear()}
      />
    ) : null;

  let body;
  if (loadError) {
    body = <LoadErrorRow text={loadError} onRetry={load} />;
  } else if (entries === null) {
    body = (
      <div className="flex flex-col gap-3">
        <Skeleton className="h-9 w-72" />
        <Skeleton className="h-12" />
        <Skeleton className="h-12" />
        <Skeleton className="h-12" />
      </div>
    );
  } else if (entries.length === 0) {
    body = (
      <EmptyState
        icon={History}
        title={t('history.empty')}
        hint={t('history.emptyHint')}
        framed
      />
    );
  } else {
    body = (
      <>
        <FilterBar filters={filters} onChange={setFilters} shown={filtered.length} total={total} />
        {filtered.length === 0 ? (
          <EmptyState
            icon={SearchX}
            title={t('history.noMatches')}
            hint={t('history.noMatchesHint')}
            action={
              <Button variant="secondary" size="sm" onClick={() => setFilters(noFilters)}>
                {t('history.resetFilters')}
              </Button>
            }
          />
        ) : (
          <>
            <HistoryColumnHeader whenLabel={t('history.col.time')} />
            <div className="flex flex-col gap-6">
              {groups.map((group, index) => {
                const title = heading(group.startedAtMs);
                return (
                  <section key={`${group.key}-${index}`} aria-label={title}>
                    <h2 className="sticky top-0 z-10 bg-surface/95 px-3 py-1.5 text-[12.5px] font-semibold text-muted">
                      {title}
                    </h2>
                    <ul className="flex flex-col">
                      {group.entries.map((entry) => (
                        <HistoryRow
                          key={entry.id}
                          entry={entry}
                          withDay={false}
                          action={<RowAction label={t('history.delete')} icon={<X aria-hidden="true" />} onClick={() => void remove(entry.id)} />}
                        />
                      ))}
                    </ul>
                  </section>
                );
              })}
            </div>
          </>
        )}
      </>
    );
  }

  return (
    <PageContainer wide>
      <PageHeader title={t('history.title')} subtitle={t('history.subtitle')} actions={clearAction} />
      {body}
    </PageContainer>
  );
}
