import { useTranslation } from 'react-i18next';
import { Lock } from 'lucide-react';
import type { LanStatus, Settings } from '../../bridge/types';
import { StatusBadge } from '../../components/StatusBadge';
import { useDevice } from '../../state/stores';
import { SettingRow, SettingsSection, SwitchSetting } from './SettingsParts';

function LanHelp({ lan }: { lan: LanStatus | undefined }) {
  const { t } = useTranslation();
  if (!lan || lan.port === null) return <>{lan?.error ?? t('settings.network.starting')}</>;
  return <>{t(lan.discoverable ? 'settings.network.listening' : 'settings.network.listeningHidden', { port: lan.port })}</>;
}

function LanBadge({ lan, allowIncoming }: { lan: LanStatus | undefined; allowIncoming: boolean }) {
  const { t } = useTranslation();
  if (!allowIncoming) return <StatusBadge tone="warning">{t('settings.network.off')}</StatusBadge>;
  if (!lan || lan.port === null) {
    return lan?.error ? (
      <StatusBadge tone="danger">{t('settings.network.unavailable')}</StatusBadge>
    ) : (
      <StatusBadge tone="warning">{t('settings.network.startingShort')}</StatusBadge>
    );
  }
  return <StatusBadge tone="signal">{t('settings.network.ready')}</StatusBadge>;
}

export function SecuritySection({ settings, sectionRef }: { settings: Settings; sectionRef: (element: HTMLElement | null) => void }) {
  const { t } = useTranslation();
  const lan = useDevice((state) => state.overview?.lan);
  return (
    <SettingsSection ref={sectionRef} id="security" title={t('settings.security.title')}>
      <SwitchSetting
        settings={settings}
        field="allowIncoming"
        label={t('settings.security.allowIncoming')}
        help={t('settings.security.allowIncomingHelp')}
      />
      <SettingRow
        label={t('settings.security.confirm')}
        help={t('settings.security.confirmHelp')}
        control={
          <span className="flex items-center gap-1.5 text-[13px] text-muted">
            <Lock className="h-4 w-4" aria-hidden="true" />
            {t('settings.security.alwaysOn')}
          </span>
        }
      />
      <SwitchSetting
        settings={settings}
        field="allowControl"
        label={t('settings.security.allowControl')}
        help={t('settings.security.allowControlHelp')}
      />
      <SettingRow
        label={t('settings.network.incoming')}
        help={<LanHelp lan={lan} />}
        control={<LanBadge lan={lan} allowIncoming={settings.allowIncoming} />}
      />
    </SettingsSection>
  );
}
