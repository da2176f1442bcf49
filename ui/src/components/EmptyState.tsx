import type { ReactNode } from 'react';
import type { LucideIcon } from 'lucide-react';
import { joinClasses } from './classes';

export function EmptyState({ icon: Icon, title, hint, action, className }: {
  icon?: LucideIcon;
  title: ReactNode;
  hint?: ReactNode;
  action?: ReactNode;
  className?: string;
}) {
  return (
    <div className={joinClasses('flex flex-col items-center gap-2 py-12 text-center', className)}>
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
