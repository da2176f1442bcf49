import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

export const controlQuietMs = 5_000;
export const inputRefusedToastMs = 8_000;

// A grant that comes with the acceptance is not news; a withdrawal always is.
export function useLiveViewToasts(controlAllowed: boolean, inputRefused: number): void {
  const { t } = useTranslation();
  const shownAt = useRef(Date.now());
  const knownControl = useRef(controlAllowed);
  const knownRefusals = useRef(inputRefused);

  useEffect(() => {
    if (controlAllowed === knownControl.current) return;
    knownControl.current = controlAllowed;
    if (!controlAllowed) toast(t('session.viewer.controlRevoked'));
    else if (Date.now() - shownAt.current >= controlQuietMs) toast(t('session.viewer.controlGranted'));
  }, [controlAllowed, t]);

  useEffect(() => {
    if (inputRefused === knownRefusals.current) return;
    knownRefusals.current = inputRefused;
    if (inputRefused > 0) toast.warning(t('session.viewer.inputRefused'), { id: 'input-refused', duration: inputRefusedToastMs });
  }, [inputRefused, t]);
}
