import { countDigits, formatRemoteId } from '../../i18n/format';

export type ConnectMode = 'id' | 'address';

export const remoteIdDigits = 9;

// Four octets of 0 to 255 (a three-digit octet may not start with 0), then an optional port of
// one to five digits whose value the native side checks.
export const ipv4TargetPattern =
  /^(?:(?:25[0-5]|2[0-4]\d|1?\d{1,2})\.){3}(?:25[0-5]|2[0-4]\d|1?\d{1,2})(?::\d{1,5})?$/;

// What the field keeps of a typed or pasted text.
export function fieldText(mode: ConnectMode, typed: string): string {
  return mode === 'id' ? formatRemoteId(typed) : typed.replace(/[^\d.:]/g, '');
}

// A refused target as a translation key with its values; none when it may be dialled.
export interface TargetProblem {
  key: string;
  values?: Record<string, unknown>;
}

export function checkTarget(mode: ConnectMode, text: string, ownRemoteId: string): TargetProblem | null {
  const target = text.trim();
  if (mode === 'address') return ipv4TargetPattern.test(target) ? null : { key: 'home.errors.address' };
  const count = countDigits(target);
  if (count !== remoteIdDigits) return { key: 'home.errors.digits', values: { count } };
  const digits = target.replace(/\D/g, '');
  if (digits.startsWith('0')) return { key: 'errors.keys.remoteIdLeadingZero' };
  if (digits === ownRemoteId) return { key: 'errors.keys.ownId' };
  return null;
}
