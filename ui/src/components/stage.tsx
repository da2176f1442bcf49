import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { setWindowFullscreen } from '../bridge/fullscreen';
import { SegmentedControl } from './SegmentedControl';

// How a picture sits on a dark stage: fitted into it, or one encoded pixel per screen pixel.
export type StageScale = 'fit' | 'actual';

export function StageScaleControl({ value, onChange }: { value: StageScale; onChange: (scale: StageScale) => void }) {
  const { t } = useTranslation();
  return (
    <SegmentedControl<StageScale>
      tone="stage"
      label={t('preview.scale')}
      value={value}
      onChange={onChange}
      options={[
        { value: 'fit', label: t('preview.fit') },
        { value: 'actual', label: '100%' },
      ]}
    />
  );
}

// The window in full screen while a stage asks for it; Escape and leaving the stage end it.
export function useStageFullscreen(): [boolean, (on: boolean) => void] {
  const [fullscreen, setFullscreen] = useState(false);
  const change = useCallback((on: boolean) => {
    setFullscreen(on);
    void setWindowFullscreen(on);
  }, []);

  useEffect(() => () => void setWindowFullscreen(false), []);

  useEffect(() => {
    if (!fullscreen) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') change(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [fullscreen, change]);

  return [fullscreen, change];
}
