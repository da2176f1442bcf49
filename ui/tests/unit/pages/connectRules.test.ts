import { describe, expect, test } from 'vitest';
import { checkTarget, fieldText, ipv4TargetPattern } from '../../../src/pages/home/connectRules';

describe('the connect field', () => {
  test.each([
    ['id', '12345678901', '123 456 789'],
    ['id', '123-456-789', '123 456 789'],
    ['id', '1234', '123 4'],
    ['address', '1o.0.0.5:99a', '1.0.0.5:99'],
    ['address', ' 192.168.1.20 ', '192.168.1.20'],
  ] as const)('in %s mode %j is kept as %j', (mode, typed, kept) => expect(fieldText(mode, typed)).toBe(kept));
});

describe('the check before a dial', () => {
  const own = '482913057';
  test.each([
    ['id', '123 456 78', { key: 'home.errors.digits', values: { count: 8 } }],
    ['id', '012 345 678', { key: 'errors.keys.remoteIdLeadingZero' }],
    ['id', '482 913 057', { key: 'errors.keys.ownId' }],
    ['id', ' 123 456 789 ', null],
    ['address', '192.168.001.20', { key: 'home.errors.address' }],
    ['address', '192.168.1.256', { key: 'home.errors.address' }],
    ['address', '192.168.1', { key: 'home.errors.address' }],
    ['address', '192.168.1.20:', { key: 'home.errors.address' }],
    ['address', '192.168.1.20:123456', { key: 'home.errors.address' }],
    ['address', '192.168.1.20', null],
    ['address', '192.168.1.20:47800', null],
    ['address', '10.0.0.5:99999', null],
    ['address', '255.249.01.0', null],
  ] as const)('%s %j gives %j', (mode, text, problem) => expect(checkTarget(mode, text, own)).toEqual(problem));

  test('the first failure wins: a short ID is reported by its count, not by its zero', () => {
    expect(checkTarget('id', '0123', own)?.key).toBe('home.errors.digits');
    expect(ipv4TargetPattern.test('0.0.0.0')).toBe(true);
  });
});
