import { joinClasses } from './classes';

export type StatusTone = 'online' | 'offline' | 'warning' | 'danger';

const tones: Record<StatusTone, string> = {
  online: 'bg-signal shadow-[0_0_0_3px_rgb(var(--signal)/0.18)]',
  offline: 'bg-subtle',
  warning: 'bg-warning shadow-[0_0_0_3px_rgb(var(--warning)/0.18)]',
  danger: 'bg-danger shadow-[0_0_0_3px_rgb(var(--danger)/0.18)]',
};

export interface StatusDotProps {
  tone?: StatusTone;
  online?: boolean;
  className?: string;
}

export function StatusDot({ tone, online = false, className }: StatusDotProps) {
  const chosen = tone ?? (online ? 'online' : 'offline');
  return (
    <span
      aria-hidden="true"
      data-tone={chosen}
      className={joinClasses('inline-block h-2 w-2 shrink-0 rounded-full', tones[chosen], className)}
    />
  );
}
