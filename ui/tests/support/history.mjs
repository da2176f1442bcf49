// History entries as the native history file stores them.
import { randomUUID } from 'node:crypto';

const dayMs = 86_400_000;

export function entry(changes = {}) {
  const startedAtMs = changes.startedAtMs ?? Date.now() - 3_600_000;
  return {
    id: randomUUID(),
    remoteId: '123456789',
    remoteName: null,
    direction: 'outgoing',
    startedAtMs,
    endedAtMs: startedAtMs + 127_000,
    outcome: 'completed',
    error: null,
    ...changes,
  };
}

// Noon of the local day `daysAgo` days before today, plus `minutes`.
export function localNoon(daysAgo, minutes = 0) {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysAgo, 12, minutes).getTime();
}

// The file keeps the oldest entry first; `entries` are given newest first, as the list shows them.
export const historyFile = (entries) => ({ version: 1, entries: [...entries].reverse() });
export { dayMs };
