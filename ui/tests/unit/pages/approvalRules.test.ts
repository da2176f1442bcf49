import { describe, expect, test } from 'vitest';
import { approvalDeadline, countdown } from '../../../src/pages/host/approvalRules';

describe('the approval countdown', () => {
  const now = 1_000_000;
  test.each([
    [now + 12_345, 13, 12_345 / 30_000],
    [now + 90_000, 90, 1],
    [now + 29_001, 30, 29_001 / 30_000],
    [now, 0, 0],
    [now - 500, 0, 0],
  ])('a deadline %d shows %d s and a bar of %d', (deadline, seconds, fraction) =>
    expect(countdown(deadline, now)).toEqual({ seconds, fraction }),
  );

  test('without a deadline the request has 30 s from its creation', () => {
    expect(approvalDeadline({ decisionDeadlineMs: null, createdAtMs: now })).toBe(now + 30_000);
    expect(approvalDeadline({ decisionDeadlineMs: now + 5, createdAtMs: now })).toBe(now + 5);
  });
});
