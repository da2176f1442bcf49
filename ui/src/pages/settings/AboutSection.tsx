import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { FolderOpen } from 'lucide-react';
import { appApi } from '../../bridge/commands';
import { errorText } from '../../bridge/error';
import type { AppInfo, Settings } from '../../bridge/types';
import { Button } from '../../components/Button';
import { AboutRows, SettingRow, SettingsSection, useSave } from './SettingsParts';
import { UpdateSection } from './UpdateNotice';

export function AboutSection({ settings, info, reloadInfo, sectionRef }: {
  settings: Settings;
  info: AppInfo | null;
  reloadInfo: () => void;
  sectionRef: (element: HTMLElement | null) => void;
}) {
  const { t } = useTranslation();
  const save = useSave();

  async function run(action: () => Promise<unknown>) {
    try {
      await action();
    } catch (failure) {
      toast.error(errorText(failure));
    }
  }

  async function saveFolder(logDir: string | null) {
    if (await save({ logDir })) reloadInfo();
  }

  async function change() {
    let picked: string | null;
    try {
      picked = await appApi.pickLogDir();
    } catch (failure) {
      toast.error(errorText(failure));
      return;
    }
    if (picked !== null) await saveFolder(picked);
  }

  const restartPending = info !== null && info.configuredLogDir !== info.activeLogDir;
  return (
    <SettingsSection ref={sectionRef} id="about" title={t('settings.about.title')}>
      {info ? (
        <AboutRows
          rows={[
            { label: t('settings.about.version'), value: info.version },
            { label: t('settings.about.runtime'), value: info.shellVersion },
            { label: t('settings.about.platform'), value: info.platform },
            { label: t('settings.about.dataFolder'), value: info.dataDir, mono: true },
            ...(info.profile ? [{ label: t('settings.about.profile'), value: info.profile }] : []),
          ]}
        />
      ) : null}
      <UpdateSection />
      <SettingRow
        label={t('settings.logs.folder')}
        help={
          <>
            <span data-selectable data-testid="log-folder" className="block break-all font-mono text-[12px]">
              {info ? info.configuredLogDir : '…'}
            </span>
            {restartPending ? <span className="mt-1 block text-warning">{t('settings.logs.restart')}</span> : null}
          </>
        }
        control={
          <>
            <Button variant="secondary" size="sm" onClick={() => void run(appApi.openLogDir)}>
              <FolderOpen className="h-4 w-4" aria-hidden="true" />
              {t('settings.logs.open')}
            </Button>
            <Button variant="secondary" size="sm" onClick={() => void change()}>
              {t('settings.logs.change')}
            </Button>
            {settings.logDir ? (
              <Button variant="ghost" size="sm" onClick={() => void saveFolder(null)}>
                {t('settings.logs.reset')}
              </Button>
            ) : null}
          </>
        }
      />
    </SettingsSection>
  );
}
