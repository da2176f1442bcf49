import { exists, translate } from '../i18n';

// The one error class of the pages: every failure of a command becomes one of these.
export class AppError extends Error {
  readonly code: string;
  readonly key: string | null;

  constructor(code: string, message: string, key: string | null = null) {
    super(message);
    this.name = 'AppError';
    this.code = code;
    this.key = key;
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

export function toAppError(failure: unknown): AppError {
  if (failure instanceof AppError) return failure;
  if (isRecord(failure) && 'code' in failure && 'message' in failure) {
    const key = typeof failure.key === 'string' ? failure.key : null;
    return new AppError(String(failure.code), String(failure.message), key);
  }
  if (typeof failure === 'string') return new AppError('unknown', failure);
  if (failure instanceof Error) return new AppError('unknown', failure.message);
  return new AppError('unknown', 'Unexpected error');
}

export function errorText(failure: unknown): string {
  if (failure instanceof AppError) {
    if (failure.key && exists(`errors.keys.${failure.key}`)) return translate(`errors.keys.${failure.key}`);
    if (failure.code === 'validation' || failure.code === 'unknown') return failure.message;
    const codeKey = exists(`errors.${failure.code}`) ? `errors.${failure.code}` : 'errors.unknown';
    return `${translate(codeKey)} ${failure.message}`;
  }
  if (failure instanceof Error) return failure.message;
  return String(failure);
}
