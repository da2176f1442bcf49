import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { appApi } from '../bridge/commands';
import { StatusDot } from '../components/StatusDot';
import { Tooltip } from '../components/Tooltip';
import { UpdateLink } from '../pages/settings/UpdateNotice';
import { connectivityStatus } from './connectivity';

export function SidebarFooter() {
  const { t } = useTranslation();
  const status = connectivityStatus();
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    appApi.info().then(
      (info) => live && setVersion(info.version),
      () => undefined, // without the app info the version line stays hidden
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <div className="mt-auto flex flex-col gap-1.5 px-2 text-xs text-muted">
      {status ? (
        <Tooltip content={status.hint} side="right">
          <div
            role="status"
            aria-live="polite"
            tabIndex={0}
            data-testid="connectivity"
            data-tone={status.tone}
            className="flex w-fit items-center gap-2 rounded-control py-0.5 pr-1 text-[13px] font-medium text-foreground"
          >
            <StatusDot tone={status.tone} />
            {status.label}
          </div>
        </Tooltip>
      ) : null}
      {version ? <div>{t('app.version', { version })}</div> : null}
      <UpdateLink />
    </div>
  );
}
