import { useTranslation } from 'react-i18next';
import { Tooltip } from '../../components/Tooltip';
import type { ViewerStats } from '../../viewer/stats';
import type { QualityLevel } from './sessionRules';

const heights = [45, 72, 100];
const lit: Record<QualityLevel, number> = { good: 3, fair: 2, poor: 1, unknown: 0 };
const colour: Record<QualityLevel, string> = { good: 'bg-signal', fair: 'bg-warning', poor: 'bg-danger', unknown: '' };

export function qualityText(level: QualityLevel, stats: ViewerStats | null, t: (key: string) => string): string {
  if (level === 'unknown' || !stats) return t('session.quality.unknown');
  return `${t(`session.quality.${level}`)} · ${(stats.rttMs ?? 0).toFixed(0)} ms · ${stats.lossPercent.toFixed(1)} %`;
}

export function QualityBars({ level, stats }: { level: QualityLevel; stats: ViewerStats | null }) {
  const { t } = useTranslation();
  const label = qualityText(level, stats, t);
  return (
    <Tooltip content={label} side="bottom">
      <span role="img" aria-label={label} tabIndex={0} className="flex h-[14px] items-end gap-[2px]">
        {heights.map((height, index) => (
          <span
            key={height}
            style={{ height: `${height}%` }}
            className={`w-[3px] rounded-[1px] ${index < lit[level] ? colour[level] : 'bg-white/20'}`}
          />
        ))}
      </span>
    </Tooltip>
  );
}
