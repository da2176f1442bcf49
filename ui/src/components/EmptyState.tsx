import type { ReactNode } from 'react';
import type { LucideIcon } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Button } from './Button';
import { joinClasses } from './classes';

// `framed` draws the dashed frame of a list that has nothing yet.
export function EmptyState({ icon: Icon, title, hint, action, framed = false, className }: {
  icon?: LucideIcon;
  title: ReactNode;
  hint?: ReactNode;
  action?: ReactNode;
  framed?: boolean;
  className?: string;
}) {
  return (
    <div
      className={joinClasses(
        'flex flex-col items-center gap-2 py-12 text-center',
        framed && 'rounded-card border border-dashed border-border',
        className,
      )}
    >
      {Icon ? (
        <span className="mb-1 flex h-10 w-10 items-center justify-center rounded-full bg-surface-3 text-muted">
          <Icon className="h-5 w-5" aria-hidden="true" />
        </span>
      ) : null}
      <p className="text-[14px] font-semibold">{title}</p>
      {hint ? <p className="max-w-[44ch] text-[13px] text-muted">{hint}</p> : null}
      {action ? <div className="mt-2">{action}</div> : null}
    </div>
  );
}

export function Skeleton({ className }: { className?: string }) {
  return <div aria-hidden="true" className={joinClasses('animate-pulse rounded-control bg-surface-3', className)} />;
}

// What stands in for a list that could not be read, with the way to read it again.
export function LoadErrorRow({ text, onRetry }: { text: string; onRetry: () => void }) {
  const { t } = useTranslation();
  return (
    <div role="alert" className="flex items-center justify-between gap-4 border-t border-border pt-4">
      <p className="text-danger">{text}</p>
      <Button variant="secondary" size="sm" onClick={onRetry}>
        {t('app.retry')}
      </Button>
    </div>
  );
}
