import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

// Later utility classes win over conflicting earlier ones, so callers can override a look.
export function joinClasses(...classes: ClassValue[]): string {
  return twMerge(clsx(classes));
}
