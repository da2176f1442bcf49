import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { HistoryEntry } from '../../../src/bridge/types';
import { filterHistory, filteringActive, groupByDay, noFilters } from '../../../src/pages/history/historyRules';

const entry = (changes: Partial<HistoryEntry>): HistoryEntry => ({
  id: changes.remoteName ?? 'x',
  remoteId: '123456789',
  remoteName: null,
  direction: 'outgoing',
  startedAtMs: 0,
  endedAtMs: 0,
  outcome: 'completed',
  error: null,
  ...changes,
});

describe('the history filters', () => {
  const list = [
    entry({ remoteName: 'Anna’s laptop', direction: 'incoming', outcome: 'cancelled' }),
    entry({ remoteName: 'Build 12a', remoteId: '555000111', direction: 'outgoing', outcome: 'cancelled' }),
    entry({ remoteName: 'Studio', remoteId: '246813579', direction: 'incoming', outcome: 'completed' }),
  ];
  const names = (shown: HistoryEntry[]) => shown.map((kept) => kept.remoteName);

  test.each([
    ['  ANNA ', ['Anna’s laptop']],
    ['456 789', ['Anna’s laptop']],
    ['12a', ['Build 12a']],
    ['13 57', ['Studio']],
    ['', ['Anna’s laptop', 'Build 12a', 'Studio']],
  ])('search %j keeps %j', (search, kept) => expect(names(filterHistory(list, { ...noFilters, search }))).toEqual(kept));

  test('direction and result must both match', () => {
    const filters = { search: '', direction: 'incoming', result: 'cancelled' } as const;
    expect(names(filterHistory(list, filters))).toEqual(['Anna’s laptop']);
    expect(filteringActive(filters)).toBe(true);
    expect(filteringActive({ ...noFilters, search: '   ' })).toBe(false);
  });
});

describe('grouping by local day', () => {
  const zone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = 'Asia/Tashkent'; // UTC+5: 20:00 UTC is already the next local day
  });
  afterAll(() => {
    process.env.TZ = zone;
  });

  test('entries join their neighbour of the same local day only', () => {
    const at = (iso: string) => Date.parse(iso);
    const groups = groupByDay([
      entry({ remoteName: 'a', startedAtMs: at('2026-12-19T20:30:00Z') }),
      entry({ remoteName: 'b', startedAtMs: at('2026-12-19T19:30:00Z') }),
      entry({ remoteName: 'c', startedAtMs: at('2026-12-19T10:00:00Z') }),
      entry({ remoteName: 'd', startedAtMs: at('2026-12-20T01:00:00Z') }),
    ]);
    expect(groups.map((group) => [group.key, group.entries.map((kept) => kept.remoteName)])).toEqual([
      ['2026-12-20', ['a', 'b']],
      ['2026-12-19', ['c']],
      ['2026-12-20', ['d']],
    ]);
  });
});
