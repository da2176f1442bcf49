import { createContext, useContext, useLayoutEffect, useState, type RefObject } from 'react';

// The embedded Chromium has no container queries: the main panel measures itself and pages
// read its width from here to adapt at 42, 48 and 56rem.
export const panelBreakpoints = { narrow: 42 * 16, medium: 48 * 16, wide: 56 * 16 } as const;

const PanelWidthContext = createContext<number>(0);
export const PanelWidthProvider = PanelWidthContext.Provider;

export function usePanelWidth(): number {
  return useContext(PanelWidthContext);
}

export function useMeasuredWidth(ref: RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return undefined;
    setWidth(element.clientWidth);
    const observer = new ResizeObserver(([entry]) => setWidth(entry.contentRect.width));
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}
