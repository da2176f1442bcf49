import { X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { formatBitrate } from '../../i18n/format';
import type { ViewerStats } from '../../viewer/stats';

export interface ConnectionDetailsProps {
  stats: ViewerStats | null;
  code: string | null;
  peerVersion: string | null;
  onClose: () => void;
}

export function ConnectionDetails({ stats, code, peerVersion, onClose }: ConnectionDetailsProps) {
  const { t } = useTranslation();
  const rows: Array<[string, string]> = stats
    ? [
        [t('preview.resolution'), stats.width > 0 ? `${stats.width}×${stats.height}` : '—'],
        [t('session.stats.fps'), stats.fps.toFixed(0)],
        [t('preview.bitrate'), formatBitrate(stats.bitrateKbps)],
        [t('session.stats.rtt'), stats.rttMs === null ? '—' : `${stats.rttMs.toFixed(0)} ms`],
        [t('session.stats.loss'), `${stats.lossPercent.toFixed(1)} %`],
        [t('session.stats.buffer'), stats.bufferMs === null ? '—' : `${stats.bufferMs.toFixed(0)} ms`],
        [t('session.stats.dropped'), String(stats.framesDropped)],
        [t('session.stats.decoder'), stats.decoder ?? '—'],
        ...(code ? [[t('session.verify.label'), code] as [string, string]] : []),
        [t('session.version.peer'), peerVersion ?? '—'],
      ]
    : [];
  return (
    <section
      aria-label={t('session.viewer.stats')}
      className="absolute right-3 top-3 z-20 w-64 rounded-card border border-white/10 bg-[#121317]/95 p-3 text-[12.5px] text-white shadow-pop"
    >
      <header className="mb-2 flex items-center justify-between">
        <h2 className="text-[13px] font-semibold">{t('session.viewer.stats')}</h2>
        <button
          type="button"
          aria-label={t('session.viewer.closeStats')}
          onClick={onClose}
          className="flex h-6 w-6 items-center justify-center rounded-control text-white/70 hover:bg-white/10 hover:text-white"
        >
          <X className="h-3.5 w-3.5" />
        </button>
      </header>
      {stats ? (
        <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1">
          {rows.map(([label, value]) => (
            <div key={label} className="contents">
              <dt className="text-white/60">{label}</dt>
              <dd className="truncate text-right tabular-nums">{value}</dd>
            </div>
          ))}
        </dl>
      ) : (
        <p className="text-white/70">{t('session.viewer.statsEmpty')}</p>
      )}
    </section>
  );
}
