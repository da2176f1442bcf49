import type { LogTail } from '../../bridge/types';

export type LogLevel = 'TRACE' | 'DEBUG' | 'INFO' | 'WARN' | 'ERROR';

export interface ParsedLogLine {
  index: number;
  raw: string;
  time: string | null;
  level: LogLevel | null;
  area: string | null;
  message: string;
}

// A record: UTC time with a final Z, the level, the target and a colon, then the message. The
// target has no white space, so it ends at its last colon before the message.
export const logLinePattern =
  /^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?Z)\s+(TRACE|DEBUG|INFO|WARN|ERROR)\s+([A-Za-z0-9_:]+):\s?(.*)$/;

const areaPrefix = 'ovindra_lib::';

const pad2 = (n: number) => String(n).padStart(2, '0');

export function formatLogTime(iso: string): string | null {
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return null;
  return `${pad2(at.getHours())}:${pad2(at.getMinutes())}:${pad2(at.getSeconds())}`;
}

export function parseLogLine(raw: string, index: number): ParsedLogLine {
  const match = logLinePattern.exec(raw);
  if (!match) return { index, raw, time: null, level: null, area: null, message: raw };
  const [, time, level, area, message] = match;
  return {
    index,
    raw,
    time: formatLogTime(time),
    level: level as LogLevel,
    area: area.startsWith(areaPrefix) ? area.slice(areaPrefix.length) : area,
    message,
  };
}

export function isImportantLine(line: ParsedLogLine): boolean {
  return line.level === 'WARN' || line.level === 'ERROR';
}

export function lineMatchesSearch(line: ParsedLogLine, search: string): boolean {
  const query = search.trim().toLowerCase();
  return query === '' || line.raw.toLowerCase().includes(query);
}

// A tail of the same file, size and last line is taken as unchanged, so an idle log costs one
// comparison per read.
export function sameLogTail(previous: LogTail, next: LogTail): boolean {
  return (
    previous.file === next.file &&
    previous.truncated === next.truncated &&
    previous.lines.length === next.lines.length &&
    previous.lines[previous.lines.length - 1] === next.lines[next.lines.length - 1]
  );
}
