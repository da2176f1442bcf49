import { useTranslation } from 'react-i18next';
import { Link } from 'react-router-dom';
import { ArrowRight } from 'lucide-react';
import type { DeviceOverview } from '../../bridge/types';
import { Button } from '../../components/Button';
import { joinClasses } from '../../components/classes';
import { panelBreakpoints, usePanelWidth } from '../../components/panelWidth';
import { formatBytes } from '../../i18n/format';

export function DeviceFacts({ overview }: { overview: DeviceOverview }) {
  const { t } = useTranslation();
  const wide = usePanelWidth() >= panelBreakpoints.medium;
  const { system, network } = overview;
  const lan = network.lanAddresses.join(', ');
  const facts: Array<{ label: string; value: string; mono?: boolean }> = [
    { label: t('device.computerName'), value: overview.computerName },
    { label: t('device.os'), value: system.osVersion },
    { label: t('device.cpu'), value: `${system.cpu} · ${t('device.cpuCores', { count: system.cpuCores })}` },
    { label: t('device.memory'), value: formatBytes(system.totalMemoryBytes) },
    lan ? { label: t('device.lanAddress'), value: lan, mono: true } : { label: t('device.lanAddress'), value: t('device.noLanAddress') },
  ];
  return (
    <section className="flex flex-col gap-3">
      <div className="flex items-baseline justify-between">
        <h2 className="font-display text-[16px] font-semibold">{t('device.infoTitle')}</h2>
        <Button asChild variant="link" size="sm">
          <Link to="/preview">
            {t('home.checkSharing')}
            <ArrowRight className="h-3.5 w-3.5" aria-hidden="true" />
          </Link>
        </Button>
      </div>
      <dl className={joinClasses('grid gap-x-6 gap-y-3', wide ? 'grid-cols-[1fr_1fr_1.6fr_0.6fr_1fr]' : 'grid-cols-2')}>
        {facts.map((fact) => (
          <div key={fact.label} className="min-w-0">
            <dt className="text-[12px] text-muted">{fact.label}</dt>
            <dd data-selectable title={fact.value} className={joinClasses('truncate text-[13.5px]', fact.mono && 'font-mono')}>
              {fact.value}
            </dd>
          </div>
        ))}
      </dl>
    </section>
  );
}
