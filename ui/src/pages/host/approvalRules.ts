import type { SessionSnapshot } from '../../bridge/types';

// The rendezvous server's accept time-out: the countdown bar's full length, and the deadline of
// a request that names none.
export const approvalFallbackMs = 30_000;

export interface Countdown {
  seconds: number;
  fraction: number;
}

export function approvalDeadline(snapshot: Pick<SessionSnapshot, 'decisionDeadlineMs' | 'createdAtMs'>): number {
  return snapshot.decisionDeadlineMs ?? snapshot.createdAtMs + approvalFallbackMs;
}

export function countdown(deadlineMs: number, nowMs: number): Countdown {
  const remaining = Math.max(0, deadlineMs - nowMs);
  return { seconds: Math.ceil(remaining / 1000), fraction: Math.min(1, remaining / approvalFallbackMs) };
}

export function pendingRequest(snapshot: SessionSnapshot | null): SessionSnapshot | null {
  return snapshot && snapshot.role === 'host' && snapshot.phase === 'awaitingApproval' ? snapshot : null;
}

export function hostedSession(snapshot: SessionSnapshot | null): SessionSnapshot | null {
  return snapshot && snapshot.role === 'host' && (snapshot.phase === 'negotiating' || snapshot.phase === 'active')
    ? snapshot
    : null;
}
