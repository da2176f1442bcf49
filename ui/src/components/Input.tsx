import { forwardRef, type InputHTMLAttributes } from 'react';
import { joinClasses } from './classes';

export const Input = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function Input(
  { className, ...props },
  ref,
) {
  return (
    <input
      ref={ref}
      className={joinClasses(
        'h-9 w-full rounded-control border border-border bg-surface px-3 text-[13.5px] text-foreground placeholder:text-subtle',
        'focus:border-accent focus:outline-none aria-[invalid=true]:border-danger disabled:opacity-50',
        className,
      )}
      {...props}
    />
  );
});
