import { forwardRef, type ButtonHTMLAttributes } from 'react';
import { Slot } from '@radix-ui/react-slot';
import { joinClasses } from './classes';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger' | 'danger-ghost' | 'link';
export type ButtonSize = 'sm' | 'md' | 'lg' | 'icon' | 'icon-sm';

const variants: Record<ButtonVariant, string> = {
  primary: 'bg-accent text-accent-foreground hover:bg-accent-hover active:bg-accent-hover',
  secondary: 'border border-border bg-surface text-foreground hover:bg-surface-2 active:bg-surface-3',
  ghost: 'text-muted hover:bg-surface-3 hover:text-foreground',
  danger: 'bg-danger text-white hover:bg-danger/90',
  'danger-ghost': 'text-danger hover:bg-danger-soft',
  link: 'h-auto px-0 text-accent-text hover:underline',
};

const sizes: Record<ButtonSize, string> = {
  sm: 'h-8 px-3 text-[13px]',
  md: 'h-9 px-4 text-[13.5px]',
  lg: 'h-11 px-5 text-[14.5px]',
  icon: 'h-8 w-8',
  'icon-sm': 'h-7 w-7 [&_svg]:h-3.5 [&_svg]:w-3.5',
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  // Lends the button's look to its one child element instead of drawing a button.
  asChild?: boolean;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'primary', size = 'md', asChild = false, className, type, ...props },
  ref,
) {
  const Element = asChild ? Slot : 'button';
  return (
    <Element
      ref={ref}
      type={asChild ? undefined : (type ?? 'button')}
      className={joinClasses(
        'inline-flex shrink-0 items-center justify-center gap-2 whitespace-nowrap rounded-control font-medium',
        'transition-colors disabled:pointer-events-none disabled:opacity-45',
        sizes[size],
        variants[variant],
        className,
      )}
      {...props}
    />
  );
});
