import { beforeAll, describe, expect, test } from 'vitest';
import { setUpTranslations } from '../../src/i18n';
import {
  countDigits,
  dayKey,
  dayLabel,
  displayRemoteId,
  formatBitrate,
  formatBytes,
  formatClock,
  formatDate,
  formatDuration,
  formatRemoteId,
  formatTime,
} from '../../src/i18n/format';

beforeAll(() => setUpTranslations());

describe('Remote IDs', () => {
  test.each([
    ['123456789', '123 456 789'],
    ['1234', '123 4'],
    ['123', '123'],
    ['', ''],
    ['12-34 56a789 0', '123 456 789'],
  ])('formatRemoteId(%j) is %j', (text, formatted) => expect(formatRemoteId(text)).toBe(formatted));

  test('digits are counted, and a missing ID is shown as nothing', () => {
    expect(countDigits('12-34 56a789 0')).toBe(10);
    expect(displayRemoteId(null)).toBe('');
    expect(displayRemoteId('482913057')).toBe('482 913 057');
  });
});

describe('durations and figures', () => {
  test.each([
    [0, '0 s'],
    [59_499, '59 s'],
    [59_500, '1 min 00 s'],
    [247_000, '4 min 07 s'],
    [3_600_000, '1 h 00 min'],
    [3_900_000, '1 h 05 min'],
    [-5_000, '0 s'],
  ])('formatDuration(%i) is %j', (ms, text) => expect(formatDuration(ms, 'en')).toBe(text));

  test('durations use the units of the given language', () => {
    expect(formatDuration(247_000, 'ru')).toBe('4 мин 07 с');
    expect(formatDuration(3_900_000, 'uz')).toBe('1 soat 05 daq.');
    expect(formatDuration(9_000)).toBe('9 son.');
  });

  test.each([
    [59_999, '0:59'],
    [7_000, '0:07'],
    [750_000, '12:30'],
    [3_600_000, '1:00:00'],
    [3_723_000, '1:02:03'],
    [-1, '0:00'],
  ])('formatClock(%i) is %j', (ms, text) => expect(formatClock(ms)).toBe(text));

  test.each([
    [1024 ** 3, '1.0 GB'],
    [10 * 1024 ** 3, '10 GB'],
    [7.9 * 1024 ** 3, '7.9 GB'],
    [1_048_576 * 1023, '1023 MB'],
    [512 * 1024 ** 2, '512 MB'],
    [0, '—'],
    [-1, '—'],
  ])('formatBytes(%d) is %j', (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  test.each([
    [999.6, '1000 kbit/s'],
    [850, '850 kbit/s'],
    [1000, '1.0 Mbit/s'],
    [2500, '2.5 Mbit/s'],
  ])('formatBitrate(%d) is %j', (kbps, text) => expect(formatBitrate(kbps)).toBe(text));
});

describe('days and times', () => {
  const now = new Date(2027, 0, 1, 10, 0).getTime();

  test('day labels follow the local calendar day', () => {
    expect(dayLabel(new Date(2027, 0, 1, 0, 0).getTime(), now)).toBe('today');
    expect(dayLabel(new Date(2026, 11, 31, 23, 59, 59).getTime(), now)).toBe('yesterday');
    expect(dayLabel(new Date(2026, 11, 30, 12, 0).getTime(), now)).toBeNull();
  });

  test('day keys are local year-month-day', () => {
    expect(dayKey(new Date(2027, 2, 5, 23, 30).getTime())).toBe('2027-03-05');
  });

  test('Uzbek times and dates have their own forms', () => {
    expect(formatTime(new Date(2027, 0, 1, 21, 7).getTime(), 'uz')).toBe('21:07');
    expect(formatTime(new Date(2027, 0, 1, 9, 5).getTime(), 'uz')).toBe('09:05');
    expect(formatDate(new Date(2027, 0, 1).getTime(), 'uz')).toBe('1-yanvar, 2027');
    expect(formatDate(new Date(2026, 2, 5).getTime(), 'uz', true)).toBe('5-mart, 2026');
  });

  test('other languages use the locale formatting', () => {
    expect(formatDate(new Date(2027, 0, 1).getTime(), 'en')).toBe('January 1, 2027');
    expect(formatDate(new Date(2027, 0, 1).getTime(), 'en', true)).toBe('Jan 1, 2027');
    expect(formatTime(new Date(2027, 0, 1, 21, 7).getTime(), 'en')).toMatch(/^09:07\sPM$/);
    expect(formatTime(new Date(2027, 0, 1, 21, 7).getTime(), 'ru')).toBe('21:07');
  });
});
