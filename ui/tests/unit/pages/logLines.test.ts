import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { formatLogTime, isImportantLine, lineMatchesSearch, parseLogLine, sameLogTail } from '../../../src/pages/logs/logLines';

describe('reading a log line', () => {
  const zone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = 'Asia/Tashkent'; // records are in UTC; the page shows local time
  });
  afterAll(() => {
    process.env.TZ = zone;
  });

  test.each([
    [
      '2026-12-19T10:00:00.123456Z  INFO ovindra_lib::session::host: viewer connected',
      { time: '15:00:00', level: 'INFO', area: 'session::host', message: 'viewer connected' },
    ],
    ['2026-12-19T10:00:00Z TRACE ovindra_lib::rtc: x', { level: 'TRACE', area: 'rtc', message: 'x' }],
    ['2026-12-19T10:00:00Z DEBUG ovindra_lib: started', { level: 'DEBUG', area: 'ovindra_lib', message: 'started' }],
    ['2026-12-19T10:00:00Z WARN ovindra_lib::ui: viewer UI: summary', { level: 'WARN', area: 'ui', message: 'viewer UI: summary' }],
    ['2026-12-19T10:00:00Z ERROR app::ovindra_lib::x:', { level: 'ERROR', area: 'app::ovindra_lib::x', message: '' }],
    ['2026-12-19T10:00:00Z INFO ovindra_lib::a:b:  two spaces', { area: 'a:b', message: ' two spaces' }],
    ['2026-13-45T99:00:00Z INFO ovindra_lib::x: bad date', { time: null, level: 'INFO', message: 'bad date' }],
  ])('%j', (raw, parts) => expect(parseLogLine(raw, 3)).toMatchObject({ index: 3, raw, ...parts }));

  test.each([
    ['   at frame 2 of the stack'],
    ['2026-12-19T10:00:00Z info ovindra_lib::x: lower-case level'],
    ['2026-12-19T10:00:00 INFO ovindra_lib::x: no Z'],
    ['2026-12-19T10:00:00Z INFO has space: in target'],
    [''],
  ])('%j is a continuation line', (raw) =>
    expect(parseLogLine(raw, 0)).toEqual({ index: 0, raw, time: null, level: null, area: null, message: raw }),
  );

  test('only a valid time is shown', () => {
    expect(formatLogTime('not a time')).toBeNull();
    expect(formatLogTime('2026-12-19T23:59:59.9Z')).toBe('04:59:59');
  });
});

describe('filters and tails', () => {
  const warn = parseLogLine('2026-12-19T10:00:00Z WARN ovindra_lib::media::x11: Frame late', 0);
  test('warnings and errors are important; search reads the whole raw line', () => {
    expect(isImportantLine(warn)).toBe(true);
    expect(isImportantLine(parseLogLine('plain', 1))).toBe(false);
    expect(lineMatchesSearch(warn, '  OVINDRA_LIB::MEDIA ')).toBe(true);
    expect(lineMatchesSearch(warn, '10:00:00z warn')).toBe(true);
    expect(lineMatchesSearch(warn, 'error')).toBe(false);
  });

  test('a tail is the same by file, truncation, length and last line', () => {
    const tail = { file: 'a.log', lines: ['x', 'y'], truncated: true };
    expect(sameLogTail(tail, { ...tail, lines: ['changed', 'y'] })).toBe(true);
    expect(sameLogTail(tail, { ...tail, lines: ['y', 'z'] })).toBe(false);
    expect(sameLogTail(tail, { ...tail, file: 'b.log' })).toBe(false);
    expect(sameLogTail(tail, { ...tail, truncated: false })).toBe(false);
    expect(sameLogTail({ file: null, lines: [], truncated: false }, { file: null, lines: [], truncated: false })).toBe(true);
  });
});
