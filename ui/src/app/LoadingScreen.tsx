import { useTranslation } from 'react-i18next';
import { AppIcon } from '../components/Logo';
import { Button } from '../components/Button';
import { joinClasses } from '../components/classes';
import type { Bootstrap } from './useBootstrap';

export function LoadingScreen({ phase, error, retry }: Bootstrap) {
  const { t } = useTranslation();
  const failed = phase === 'error';
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4 px-8 text-center">
      <AppIcon size={44} className={joinClasses(!failed && 'animate-pulse')} />
      {failed ? (
        <>
          <p className="font-medium">{t('app.loadFailed')}</p>
          <p data-selectable className="max-w-md break-words text-xs text-muted">
            {error}
          </p>
          <Button variant="secondary" onClick={retry}>
            {t('app.retry')}
          </Button>
        </>
      ) : (
        <p className="text-muted">{t('app.loading')}</p>
      )}
    </div>
  );
}
