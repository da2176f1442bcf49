import { useRef, type KeyboardEvent } from 'react';
import { joinClasses } from './classes';

export interface SegmentedOption<T extends string> {
  value: T;
  label: string;
}

export interface SegmentedControlProps<T extends string> {
  label: string;
  options: ReadonlyArray<SegmentedOption<T>>;
  value: T;
  onChange: (value: T) => void;
  tone?: 'default' | 'stage';
  className?: string;
}

const nextKeys: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

export function SegmentedControl<T extends string>({
  label,
  options,
  value,
  onChange,
  tone = 'default',
  className,
}: SegmentedControlProps<T>) {
  const buttons = useRef<Array<HTMLButtonElement | null>>([]);
  const chosenIndex = options.findIndex((option) => option.value === value);

  function onKeyDown(event: KeyboardEvent<HTMLDivElement>) {
    const step = nextKeys[event.key];
    if (!step || options.length === 0) return;
    event.preventDefault();
    const index = (Math.max(chosenIndex, 0) + step + options.length) % options.length;
    onChange(options[index].value);
    // The chosen button moves after the redraw, so focus follows on the next frame.
    requestAnimationFrame(() => buttons.current[index]?.focus());
  }

  const stage = tone === 'stage';
  return (
    <div
      role="radiogroup"
      aria-label={label}
      onKeyDown={onKeyDown}
      className={joinClasses(
        'inline-flex rounded-control p-0.5',
        stage ? 'bg-white/10' : 'border border-border bg-surface-2',
        className,
      )}
    >
      {options.map((option, index) => {
        const chosen = option.value === value;
        return (
          <button
            key={option.value}
            ref={(element) => {
              buttons.current[index] = element;
            }}
            type="button"
            role="radio"
            aria-checked={chosen}
            tabIndex={chosen || (chosenIndex < 0 && index === 0) ? 0 : -1}
            onClick={() => onChange(option.value)}
            className={joinClasses(
              'h-7 rounded-[5px] px-3 text-[13px] font-medium transition-colors',
              stage
                ? chosen
                  ? 'bg-white/20 text-white'
                  : 'text-white/70 hover:text-white'
                : chosen
                  ? 'bg-surface text-foreground shadow-sm'
                  : 'text-muted hover:text-foreground',
            )}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
