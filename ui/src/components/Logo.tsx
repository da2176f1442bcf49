import { joinClasses } from './classes';

export type LogoTone = 'color' | 'white' | 'current';

// The mark: two overlapping screens joined by a link, drawn on a 32-unit grid.
export function LogoMark({ tone = 'color', className }: { tone?: LogoTone; className?: string }) {
  const back = tone === 'color' ? '#0E63E6' : tone === 'white' ? '#fff' : 'currentColor';
  const front = tone === 'color' ? '#4DB5FB' : tone === 'white' ? '#fff' : 'currentColor';
  return (
    <svg viewBox="0 0 32 32" aria-hidden="true" className={joinClasses('h-8 w-8', className)}>
      <rect x="3" y="5" width="18" height="13" rx="3" fill={back} />
      <rect x="11" y="14" width="18" height="13" rx="3" fill={front} opacity={tone === 'color' ? 1 : 0.72} />
      <path d="M9 23h4M7 26h8" stroke={back} strokeWidth="2.2" strokeLinecap="round" />
    </svg>
  );
}

export function AppIcon({ size = 44, className }: { size?: number; className?: string }) {
  return (
    <span
      className={joinClasses('inline-flex items-center justify-center bg-brand-blue', className)}
      style={{ width: size, height: size, borderRadius: size * 0.22 }}
    >
      <LogoMark tone="white" className="h-[62%] w-[62%]" />
    </span>
  );
}

export function Wordmark({ className }: { className?: string }) {
  return (
    <span className={joinClasses('inline-flex items-center gap-2', className)}>
      <LogoMark className="h-[30px] w-[30px]" />
      <span className="font-display text-[17px] font-semibold tracking-tight text-brand-navy dark:text-foreground">Zelvora</span>
    </span>
  );
}
