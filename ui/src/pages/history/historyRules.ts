import type { HistoryEntry } from '../../bridge/types';
import { dayKey } from '../../i18n/format';

export type DirectionFilter = 'all' | HistoryEntry['direction'];
export type ResultFilter = 'all' | HistoryEntry['outcome'];

export const historyOutcomeOrder: ReadonlyArray<HistoryEntry['outcome']> = [
  'completed',
  'interrupted',
  'rejected',
  'failed',
  'cancelled',
];

export interface HistoryFilters {
  search: string;
  direction: DirectionFilter;
  result: ResultFilter;
}

export const noFilters: HistoryFilters = { search: '', direction: 'all', result: 'all' };

export function filteringActive(filters: HistoryFilters): boolean {
  return filters.search.trim() !== '' || filters.direction !== 'all' || filters.result !== 'all';
}

// A name is searched as typed, without regard to case; an ID with or without its spaces.
export function filterHistory(entries: HistoryEntry[], filters: HistoryFilters): HistoryEntry[] {
  const query = filters.search.trim().toLowerCase();
  const digits = query.replace(/\s/g, '');
  const byId = /^[0-9]+$/.test(digits);
  return entries.filter(
    (entry) =>
      (filters.direction === 'all' || entry.direction === filters.direction) &&
      (filters.result === 'all' || entry.outcome === filters.result) &&
      (query === '' ||
        (entry.remoteName ?? '').toLowerCase().includes(query) ||
        (byId && entry.remoteId.includes(digits))),
  );
}

export interface DayGroup {
  key: string;
  startedAtMs: number;
  entries: HistoryEntry[];
}

// Only neighbours join: the groups keep the list's order.
export function groupByDay(entries: HistoryEntry[]): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const entry of entries) {
    const key = dayKey(entry.startedAtMs);
    const last = groups[groups.length - 1];
    if (last && last.key === key) last.entries.push(entry);
    else groups.push({ key, startedAtMs: entry.startedAtMs, entries: [entry] });
  }
  return groups;
}
