import { useTranslation } from 'react-i18next';
import { Link } from 'react-router-dom';
import { toast } from 'sonner';
import { Monitor, RotateCw } from 'lucide-react';
import { serverApi } from '../../bridge/commands';
import { errorText } from '../../bridge/error';
import type { ServerStatus, Settings, VideoQuality } from '../../bridge/types';
import { Button } from '../../components/Button';
import { SegmentedControl } from '../../components/SegmentedControl';
import { Select } from '../../components/Select';
import { StatusBadge } from '../../components/StatusBadge';
import { useDevice } from '../../state/stores';
import { FieldForm, SettingRow, SettingsSection, useSave } from './SettingsParts';
import { addressChanged, frameRateChoices, portFieldText, portValid } from './settingsRules';

function serverText(server: ServerStatus | null, t: (key: string, values?: Record<string, unknown>) => string): string {
  if (!server || server.state === 'connecting') return t('settings.server.connecting');
  if (server.state === 'online') return t('settings.server.online', { address: server.address });
  return t(`server.problem.${server.problem ?? 'network'}`);
}

function ServerBadge({ server }: { server: ServerStatus | null }) {
  const { t } = useTranslation();
  if (server?.state === 'online') return <StatusBadge tone="signal">{t('settings.server.badgeOnline')}</StatusBadge>;
  if (!server || server.state === 'connecting') return <StatusBadge tone="warning">{t('settings.server.badgeConnecting')}</StatusBadge>;
  async function reconnect() {
    try {
      await serverApi.reconnect();
    } catch (failure) {
      toast.error(errorText(failure));
    }
  }
  return (
    <>
      <StatusBadge tone={server.state === 'stopped' ? 'danger' : 'warning'}>{t('settings.server.badgeOffline')}</StatusBadge>
      <Button variant="secondary" size="sm" onClick={() => void reconnect()}>
        <RotateCw className="h-3.5 w-3.5" aria-hidden="true" />
        {t('settings.server.reconnect')}
      </Button>
    </>
  );
}

export function ConnectionSection({ settings, sectionRef }: { settings: Settings; sectionRef: (element: HTMLElement | null) => void }) {
  const { t } = useTranslation();
  const save = useSave();
  const server = useDevice((state) => state.server);
  const fps = frameRateChoices.map(String);
  return (
    <SettingsSection ref={sectionRef} id="connection" title={t('settings.connection.title')}>
      <SettingRow label={t('settings.server.title')} help={serverText(server, t)} helpRole="status" control={<ServerBadge server={server} />} />
      <SettingRow
        label={t('settings.server.address')}
        labelFor="server-url"
        help={t('settings.server.addressHelp')}
        control={
          <FieldForm
            id="server-url"
            stored={settings.serverUrl}
            spellCheck={false}
            autoComplete="off"
            className="w-[260px] font-mono text-[12.5px]"
            canSave={(text) => text.trim() !== '' && addressChanged(text, settings)}
            canSubmit={(text) => addressChanged(text, settings)}
            save={async (text) => (await save({ serverUrl: text }))?.serverUrl ?? null}
            onChanged={() => toast.success(t('settings.server.addressSaved'))}
          />
        }
      />
      <SettingRow
        label={t('settings.video.quality')}
        help={t('settings.video.qualityHelp')}
        control={
          <Select<VideoQuality>
            label={t('settings.video.quality')}
            value={settings.videoQuality}
            onChange={(videoQuality) => void save({ videoQuality })}
            options={(['auto', 'speed', 'balanced', 'quality'] as const).map((value) => ({ value, label: t(`settings.video.q.${value}`) }))}
          />
        }
      />
      <SettingRow
        label={t('settings.video.fps')}
        help={t('settings.video.fpsHelp')}
        control={
          <SegmentedControl
            label={t('settings.video.fps')}
            value={String(settings.maxFps)}
            onChange={(value) => void save({ maxFps: Number(value) })}
            options={fps.map((value) => ({ value, label: value }))}
          />
        }
      />
      <SettingRow
        label={t('settings.video.check')}
        help={t('settings.video.checkHelp')}
        control={
          <Button asChild variant="secondary" size="sm">
            <Link to="/preview">
              <Monitor className="h-4 w-4" aria-hidden="true" />
              {t('settings.video.checkOpen')}
            </Link>
          </Button>
        }
      />
      <SettingRow
        label={t('settings.network.port')}
        labelFor="lan-port"
        help={t('settings.network.portHelp')}
        control={
          <FieldForm
            id="lan-port"
            stored={String(settings.lanPort)}
            inputMode="numeric"
            className="w-[96px] font-mono"
            keep={portFieldText}
            invalid={(text) => !portValid(text)}
            canSave={(text) => portValid(text) && Number(text) !== settings.lanPort}
            save={async (text) => {
              const stored = await save({ lanPort: Number(text) });
              return stored ? String(stored.lanPort) : null;
            }}
            onChanged={() => toast.success(t('settings.network.portSaved'))}
          />
        }
      />
    </SettingsSection>
  );
}
