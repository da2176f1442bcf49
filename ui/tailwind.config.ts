import type { Config } from 'tailwindcss';

const tokens = [
  'background', 'surface', 'surface-2', 'surface-3', 'border', 'border-strong', 'foreground',
  'muted', 'subtle', 'accent', 'accent-hover', 'accent-text', 'accent-foreground', 'onair',
  'onair-foreground', 'live', 'signal', 'signal-soft', 'warning', 'warning-soft', 'danger',
  'danger-soft', 'ring', 'stage',
];

// Tokens hold bare RGB channels so every colour also works with an opacity modifier
// without color-mix(), which the embedded Chromium lacks.
const colors = Object.fromEntries(tokens.map((name) => [name, `rgb(var(--${name}) / <alpha-value>)`]));

export default {
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  darkMode: 'class',
  future: { hoverOnlyWhenSupported: true },
  theme: {
    extend: {
      colors: { ...colors, brand: { blue: '#0E63E6', sky: '#4DB5FB', navy: '#13294B' } },
      borderColor: { DEFAULT: 'rgb(var(--border) / <alpha-value>)' },
      fontFamily: { sans: 'var(--font-sans)', display: 'var(--font-display)' },
      borderRadius: { control: '6px', card: '10px' },
      boxShadow: { pop: 'var(--shadow-pop)' },
      screens: { sm: '40rem', md: '48rem', lg: '64rem' },
      keyframes: {
        enter: {
          from: { opacity: '0', transform: 'translateY(4px) scale(0.99)' },
          to: { opacity: '1', transform: 'none' },
        },
      },
      animation: { enter: 'enter 0.16s cubic-bezier(.2,.7,.3,1) both' },
    },
  },
  plugins: [],
} satisfies Config;
