import type { ReactNode } from 'react';
import { joinClasses } from '../../components/classes';
import { Tooltip } from '../../components/Tooltip';

export interface ToolbarButtonProps {
  label: string;
  pressed?: boolean;
  onClick: () => void;
  children: ReactNode;
}

export function ToolbarButton({ label, pressed, onClick, children }: ToolbarButtonProps) {
  return (
    <Tooltip content={label} side="bottom">
      <button
        type="button"
        aria-label={label}
        aria-pressed={pressed}
        onClick={onClick}
        className={joinClasses(
          'flex h-8 w-8 items-center justify-center rounded-control text-white/75 transition-colors hover:bg-white/10 hover:text-white',
          pressed && 'bg-white/15 text-white',
        )}
      >
        {children}
      </button>
    </Tooltip>
  );
}
