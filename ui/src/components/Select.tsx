import * as RadixSelect from '@radix-ui/react-select';
import { Check, ChevronDown } from 'lucide-react';
import { joinClasses } from './classes';

export interface SelectOption<T extends string> {
  value: T;
  label: string;
  hint?: string;
  disabled?: boolean;
}

export interface SelectProps<T extends string> {
  label: string;
  options: ReadonlyArray<SelectOption<T>>;
  value: T;
  onChange: (value: T) => void;
  disabled?: boolean;
  className?: string;
}

export function Select<T extends string>({ label, options, value, onChange, disabled, className }: SelectProps<T>) {
  return (
    <RadixSelect.Root value={value} onValueChange={(next) => onChange(next as T)} disabled={disabled}>
      <RadixSelect.Trigger
        aria-label={label}
        className={joinClasses(
          'inline-flex h-9 min-w-[11rem] items-center justify-between gap-2 rounded-control border border-border bg-surface px-3 text-[13.5px]',
          'hover:bg-surface-2 disabled:opacity-50',
          className,
        )}
      >
        <RadixSelect.Value />
        <RadixSelect.Icon>
          <ChevronDown className="h-4 w-4 text-muted" aria-hidden="true" />
        </RadixSelect.Icon>
      </RadixSelect.Trigger>
      <RadixSelect.Portal>
        <RadixSelect.Content
          position="popper"
          sideOffset={4}
          className="z-50 min-w-[var(--radix-select-trigger-width)] animate-enter overflow-hidden rounded-card border border-border bg-surface p-1 shadow-pop"
        >
          <RadixSelect.Viewport>
            {options.map((option) => (
              <RadixSelect.Item
                key={option.value}
                value={option.value}
                disabled={option.disabled}
                className="flex cursor-default items-start gap-2 rounded-control py-1.5 pl-2 pr-3 text-[13.5px] outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-surface-3"
              >
                <span className="mt-0.5 h-4 w-4 shrink-0">
                  <RadixSelect.ItemIndicator>
                    <Check className="h-4 w-4 text-accent-text" aria-hidden="true" />
                  </RadixSelect.ItemIndicator>
                </span>
                <span className="flex flex-col">
                  <RadixSelect.ItemText>{option.label}</RadixSelect.ItemText>
                  {option.hint ? <span className="text-xs text-muted">{option.hint}</span> : null}
                </span>
              </RadixSelect.Item>
            ))}
          </RadixSelect.Viewport>
        </RadixSelect.Content>
      </RadixSelect.Portal>
    </RadixSelect.Root>
  );
}
