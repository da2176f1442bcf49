import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { HistoryEntry } from '../bridge/types';
import { joinClasses } from './classes';

export type BadgeTone = 'neutral' | 'accent' | 'signal' | 'warning' | 'danger';

const toneClasses: Record<BadgeTone, { text: string; dot: string }> = {
  neutral: { text: 'text-muted', dot: 'bg-subtle' },
  accent: { text: 'text-accent-text', dot: 'bg-accent' },
  signal: { text: 'text-signal', dot: 'bg-signal' },
  warning: { text: 'text-warning', dot: 'bg-warning' },
  danger: { text: 'text-danger', dot: 'bg-danger' },
};

export function StatusBadge({ tone = 'neutral', title, className, children }: {
  tone?: BadgeTone;
  title?: string;
  className?: string;
  children: ReactNode;
}) {
  const classes = toneClasses[tone];
  return (
    <span
      title={title}
      data-tone={tone}
      className={joinClasses('inline-flex items-center gap-1.5 whitespace-nowrap text-[12.5px] font-medium', classes.text, className)}
    >
      <span aria-hidden="true" className={joinClasses('h-1.5 w-1.5 shrink-0 rounded-full', classes.dot)} />
      {children}
    </span>
  );
}

export type Outcome = HistoryEntry['outcome'];

export const outcomeTones: Record<Outcome, BadgeTone> = {
  completed: 'signal',
  rejected: 'warning',
  failed: 'danger',
  cancelled: 'neutral',
  interrupted: 'warning',
};

export function OutcomeBadge({ outcome, title }: { outcome: Outcome; title?: string }) {
  const { t } = useTranslation();
  return (
    <StatusBadge tone={outcomeTones[outcome]} title={title}>
      {t(`history.outcome.${outcome}`)}
    </StatusBadge>
  );
}
