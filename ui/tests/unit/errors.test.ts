import { beforeAll, describe, expect, test } from 'vitest';
import { AppError, errorText, toAppError } from '../../src/bridge/error';
import { changeLanguage, setUpTranslations } from '../../src/i18n';

beforeAll(async () => {
  setUpTranslations();
  await changeLanguage('en');
});

describe('toAppError', () => {
  test.each([
    ['a native record', { code: 'validation', message: 'Port must be between 1024 and 65535', key: 'portRange' }, ['validation', 'Port must be between 1024 and 65535', 'portRange']],
    ['a native record without a text key', { code: 'io', message: 'file system error: x', key: 7 }, ['io', 'file system error: x', null]],
    ['a shell rejection text', 'unknown command frobnicate', ['unknown', 'unknown command frobnicate', null]],
    ['a standard error', new TypeError('bad'), ['unknown', 'bad', null]],
    ['nothing usable', undefined, ['unknown', 'Unexpected error', null]],
    ['an object without a code', { message: 'half' }, ['unknown', 'Unexpected error', null]],
  ])('takes %s', (_, failure, [code, message, key]) => {
    const error = toAppError(failure);
    expect(error).toBeInstanceOf(AppError);
    expect(error).toBeInstanceOf(Error);
    expect([error.name, error.code, error.message, error.key]).toEqual(['AppError', code, message, key]);
  });
});

describe('errorText', () => {
  test.each([
    ['a key with a UI text', new AppError('validation', 'Port must be between 1024 and 65535', 'portRange'), 'The port must be between 1024 and 65535.'],
    ['a key without a UI text', new AppError('validation', 'The connection candidate is invalid', 'badCandidate'), 'The connection candidate is invalid'],
    ['a keyless platform failure', new AppError('platform', 'platform error: no display (X error 8)'), 'The system reported an error. platform error: no display (X error 8)'],
    ['an io failure', new AppError('io', 'file system error: Permission denied (errno 13)'), 'A file could not be read or written. file system error: Permission denied (errno 13)'],
    ['a code without a text', new AppError('strange', 'detail'), 'Something went wrong. detail'],
    ['a shell rejection', toAppError('unknown command frobnicate'), 'unknown command frobnicate'],
    ['an unusable rejection', toAppError(null), 'Unexpected error'],
    ['a standard error', new Error('plain'), 'plain'],
    ['anything else', 42, '42'],
  ])('shows %s', (_, failure, text) => expect(errorText(failure)).toBe(text));

  test('follows the current language', async () => {
    await changeLanguage('ru');
    expect(errorText(new AppError('validation', 'x', 'sessionEnded'))).toBe('Этот сеанс уже завершён.');
    await changeLanguage('en');
  });
});
