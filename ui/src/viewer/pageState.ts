import { appApi } from '../bridge/commands';

export const fallbackOwnVersion = '0.0.0';

let ownVersion: Promise<string> | null = null;

// Asked once for the life of the page; a failure gives "0.0.0" and the next call asks again.
export function ownAppVersion(): Promise<string> {
  if (!ownVersion) {
    ownVersion = appApi.info().then(
      (info) => info.version,
      () => {
        ownVersion = null;
        return fallbackOwnVersion;
      },
    );
  }
  return ownVersion;
}

export function windowStateText(): string {
  if (typeof document === 'undefined') return '';
  return `visibility=${document.visibilityState} focus=${document.hasFocus()}`;
}
