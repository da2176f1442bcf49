// What the host says on the input channel. Anything malformed or unknown is ignored.
export type HostMessage =
  | { kind: 'control'; allowed: boolean }
  | { kind: 'inputRefused' }
  | { kind: 'hello'; app: string };

const appVersion = /^[0-9A-Za-z.+-]{1,32}$/;

export function parseHostMessage(text: string): HostMessage | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const message = value as Record<string, unknown>;
  switch (message.t) {
    case 'control':
      return typeof message.allowed === 'boolean' ? { kind: 'control', allowed: message.allowed } : null;
    case 'inputRefused':
      return { kind: 'inputRefused' };
    case 'hello':
      return typeof message.app === 'string' && appVersion.test(message.app) ? { kind: 'hello', app: message.app } : null;
    default:
      return null;
  }
}
