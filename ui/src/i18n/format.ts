import { currentLanguage, translate } from './index';

export const uzbekMonthNames = [
  'yanvar', 'fevral', 'mart', 'aprel', 'may', 'iyun',
  'iyul', 'avgust', 'sentabr', 'oktabr', 'noyabr', 'dekabr',
] as const;

function languageOrDefault(language?: string): string {
  return language ?? currentLanguage() ?? 'en';
}

function isUzbek(language: string): boolean {
  return language.startsWith('uz');
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function formatRemoteId(text: string): string {
  const digits = text.replace(/\D/g, '').slice(0, 9);
  return digits.replace(/(\d{3})(?=\d)/g, '$1 ');
}

export function countDigits(text: string): number {
  return text.replace(/\D/g, '').length;
}

export function displayRemoteId(remoteId: string | null | undefined): string {
  return remoteId ? formatRemoteId(remoteId) : '';
}

export function formatDuration(ms: number, language?: string): string {
  const lng = languageOrDefault(language);
  // Math.round rounds halves upwards, as wanted.
  const n = Math.max(0, Math.round(ms / 1000));
  const h = Math.floor(n / 3600);
  const m = Math.floor((n % 3600) / 60);
  const s = n % 60;
  if (h > 0) return translate('time.hoursMinutes', { h, m: pad2(m), lng });
  if (m > 0) return translate('time.minutesSeconds', { m, s: pad2(s), lng });
  return translate('time.seconds', { s, lng });
}

export function formatClock(ms: number): string {
  const t = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = t % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${m}:${pad2(s)}`;
}

export function formatBytes(bytes: number): string {
  if (!(bytes > 0)) return '—';
  const g = bytes / 1024 ** 3;
  if (g >= 1) return `${g < 10 ? g.toFixed(1) : Math.round(g)} GB`;
  return `${Math.round(bytes / 1024 ** 2)} MB`;
}

export function formatBitrate(kbps: number): string {
  if (kbps >= 1000) return `${(kbps / 1000).toFixed(1)} Mbit/s`;
  return `${Math.round(kbps)} kbit/s`;
}

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function dayLabel(atMs: number, nowMs: number = Date.now()): 'today' | 'yesterday' | null {
  const at = new Date(atMs);
  const now = new Date(nowMs);
  if (sameLocalDay(at, now)) return 'today';
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  return sameLocalDay(at, yesterday) ? 'yesterday' : null;
}

export function dayKey(atMs: number): string {
  const at = new Date(atMs);
  return `${String(at.getFullYear()).padStart(4, '0')}-${pad2(at.getMonth() + 1)}-${pad2(at.getDate())}`;
}

export function formatTime(atMs: number, language?: string): string {
  const lng = languageOrDefault(language);
  const at = new Date(atMs);
  if (isUzbek(lng)) return `${pad2(at.getHours())}:${pad2(at.getMinutes())}`;
  return new Intl.DateTimeFormat(lng, { hour: '2-digit', minute: '2-digit' }).format(at);
}

export function formatDate(atMs: number, language?: string, shortMonth = false): string {
  const lng = languageOrDefault(language);
  const at = new Date(atMs);
  if (isUzbek(lng)) return `${at.getDate()}-${uzbekMonthNames[at.getMonth()]}, ${at.getFullYear()}`;
  return new Intl.DateTimeFormat(lng, {
    day: 'numeric',
    month: shortMonth ? 'short' : 'long',
    year: 'numeric',
  }).format(at);
}
