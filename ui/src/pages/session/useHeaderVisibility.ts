import { useCallback, useEffect, useRef, useState, type PointerEvent } from 'react';

export const headerHideMs = 2_500;
export const headerZonePx = 48;

// In full screen the header lies over the picture and hides after a while without activity;
// with control, only moves near the top of the window count, so working on the remote screen
// does not keep it up.
export function useHeaderVisibility(fullscreen: boolean, controlAllowed: boolean) {
  const [visible, setVisible] = useState(true);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const show = useCallback(() => {
    setVisible(true);
    clearTimeout(timer.current);
    timer.current = fullscreen ? setTimeout(() => setVisible(false), headerHideMs) : undefined;
  }, [fullscreen]);

  useEffect(() => {
    show();
    return () => clearTimeout(timer.current);
  }, [show]);

  const onPointerMove = useCallback(
    (event: PointerEvent) => {
      if (fullscreen && controlAllowed && event.clientY >= headerZonePx) return;
      show();
    },
    [fullscreen, controlAllowed, show],
  );

  return { visible, show, onPointerMove };
}
