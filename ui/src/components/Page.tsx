import type { ReactNode } from 'react';
import { joinClasses } from './classes';

export function PageContainer({ wide = false, className, children }: { wide?: boolean; className?: string; children: ReactNode }) {
  return (
    <div className={joinClasses('mx-auto w-full px-8 pb-12 pt-8', wide ? 'max-w-[1040px]' : 'max-w-[760px]', className)}>
      {children}
    </div>
  );
}

export interface PageHeaderProps {
  title: ReactNode;
  subtitle?: ReactNode;
  actions?: ReactNode;
  className?: string;
}

export function PageHeader({ title, subtitle, actions, className }: PageHeaderProps) {
  return (
    <header className={joinClasses('mb-6 flex flex-wrap items-start justify-between gap-x-6 gap-y-3', className)}>
      <div className="min-w-0">
        <h1 className="font-display text-[22px] font-semibold leading-tight">{title}</h1>
        {subtitle ? <p className="mt-1 max-w-[62ch] text-muted">{subtitle}</p> : null}
      </div>
      {actions ? <div className="flex flex-wrap items-center gap-2">{actions}</div> : null}
    </header>
  );
}
